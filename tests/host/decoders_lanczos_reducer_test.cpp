// The two-pass reduction (a mean to three times the size, then Lanczos) against
// Lanczos over the whole picture computed here directly, in double precision,
// and the taps both passes are built from.
#include "decoders/LanczosReducer.h"

#include "decoders/AreaReducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "decoders/ResampleStage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Reduce(const Bytes& in, int iw, int ih, int ow, int oh, int c) {
  CLanczosReducer r(iw, ih, ow, oh, c);
  for (int y = 0; y < ih; ++y) r.AddRow(&in[size_t(y) * iw * c]);
  EXPECT_EQ(r.RowsAdded(), ih);
  return r.Result();
}

// Lanczos-3 weights of the input cells for output cell j, normalised over the
// cells inside the picture, as ImageMagick's -resize computes them.
std::vector<std::pair<int, double>> Weights(int in, int out, int j) {
  const double pi = 3.14159265358979323846;
  const auto sinc = [&](double x) { return x == 0 ? 1.0 : std::sin(pi * x) / (pi * x); };
  const double scale = std::max(1.0, double(in) / out), centre = (j + 0.5) * in / out;
  std::vector<std::pair<int, double>> w;
  double sum = 0;
  for (int i = 0; i < in; ++i) {
    const double x = (i + 0.5 - centre) / scale;
    if (std::fabs(x) >= 3) continue;
    w.push_back({i, sinc(x) * sinc(x / 3)});
    sum += w.back().second;
  }
  for (auto& p : w) p.second /= sum;
  return w;
}

// Lanczos over the whole picture, rows first then columns, rounded and clamped.
Bytes Reference(const Bytes& in, int iw, int ih, int ow, int oh, int c) {
  std::vector<double> rows(size_t(iw) * oh * c, 0);
  for (int y = 0; y < oh; ++y)
    for (const auto& [i, w] : Weights(ih, oh, y))
      for (int k = 0; k < iw * c; ++k) rows[size_t(y) * iw * c + k] += w * in[size_t(i) * iw * c + k];
  Bytes out(size_t(ow) * oh * c);
  for (int x = 0; x < ow; ++x) {
    const auto ws = Weights(iw, ow, x);
    for (int y = 0; y < oh; ++y)
      for (int k = 0; k < c; ++k) {
        double v = 0;
        for (const auto& [i, w] : ws) v += w * rows[(size_t(y) * iw + i) * c + k];
        out[(size_t(y) * ow + x) * c + k] = uint8_t(std::min(255.0, std::max(0.0, std::round(v))));
      }
  }
  return out;
}

double Psnr(const Bytes& a, const Bytes& b) {
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = squared / double(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A screenshot in miniature: flat panels, one-pixel lines and dark "text"
// strokes on white, three channels.
Bytes Screen(int w, int h) {
  Bytes b(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[(size_t(y) * w + x) * 3];
      uint8_t v[3] = {243, 243, 243};
      if (x < w / 6) v[0] = v[1] = v[2] = 230;
      if (y < h / 20) { v[0] = 43; v[1] = 87; v[2] = 154; }
      const bool text = x > w / 5 && y > h / 10 && (y % 21) < 13 && ((x * 7 + y * 3) % 11 < 3 || (x % 9) == 0);
      if (text) v[0] = v[1] = v[2] = 26;
      if (x % 97 == 0 || y % 61 == 0) { v[0] = 200; v[1] = 200; v[2] = 200; }
      std::copy(v, v + 3, p);
    }
  return b;
}

TEST(ResampleTaps, WeightsAddUpToOneAndRunsMoveForward) {
  struct Case { int in, out; };
  for (const Case k : {Case{6000, 200}, Case{600, 200}, Case{450, 200}, Case{201, 200}, Case{37, 5}, Case{7, 7}}) {
    for (const ResampleTaps& t : {ResampleTaps::Area(k.in, k.out), ResampleTaps::Lanczos3(k.in, k.out)}) {
      ASSERT_EQ(t.first.size(), size_t(k.out));
      for (int j = 0; j < k.out; ++j) {
        double sum = 0;
        for (int i = 0; i < t.count[size_t(j)]; ++i) sum += t.weights[t.at[size_t(j)] + size_t(i)];
        EXPECT_NEAR(sum, 1.0, 1e-5) << k.in << " -> " << k.out << " cell " << j;
        EXPECT_GE(t.first[size_t(j)], 0);
        EXPECT_LE(t.first[size_t(j)] + t.count[size_t(j)], k.in);
        if (j > 0) {
          EXPECT_GE(t.first[size_t(j)], t.first[size_t(j - 1)]);
          EXPECT_GE(t.first[size_t(j)] + t.count[size_t(j)], t.first[size_t(j - 1)] + t.count[size_t(j - 1)]);
        }
      }
    }
  }
  // The same size under Lanczos is the picture unchanged, one tap a cell.
  const ResampleTaps same = ResampleTaps::Lanczos3(7, 7);
  EXPECT_EQ(same.weights, std::vector<float>(7, 1.0f));
  EXPECT_EQ(same.MostFed(), 1);
  // Lanczos reaches three output cells to either side.
  EXPECT_LE(ResampleTaps::Lanczos3(600, 200).MostFed(), 8);
  EXPECT_LE(ResampleTaps::Area(6000, 200).MostFed(), 2);
}

TEST(LanczosReducer, FlatStaysFlatAndCheckerboardsBecomeTheirMean) {
  Bytes flat(size_t(640) * 480 * 3);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(i % 3 == 0 ? 30 : i % 3 == 1 ? 140 : 250);
  const Bytes small = Reduce(flat, 640, 480, 200, 150, 3);
  for (size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], flat[i % 3]) << i;

  Bytes board(size_t(600) * 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) board[size_t(y) * 600 + x] = (x + y) % 2 ? 200 : 20;
  for (const Bytes& out : {Reduce(board, 600, 400, 200, 133, 1), Reduce(board, 600, 400, 37, 23, 1)})
    for (uint8_t v : out) ASSERT_NEAR(v, 110, 1);
}

// Sharp detail comes out as Lanczos over the whole picture has it, far closer
// than a plain mean: the menu's thumbnail of a screenshot stays readable.
TEST(LanczosReducer, SharpDetailAsLanczosOverTheWholePicture) {
  struct Case { int iw, ih, ow, oh; };
  for (const Case k : {Case{1632, 1224, 200, 150}, Case{1000, 700, 200, 140}, Case{420, 300, 200, 143},
                       Case{250, 250, 200, 200}}) {
    SCOPED_TRACE(testing::Message() << k.iw << "x" << k.ih << " -> " << k.ow << "x" << k.oh);
    const Bytes in = Screen(k.iw, k.ih);
    const Bytes want = Reference(in, k.iw, k.ih, k.ow, k.oh, 3);
    const double lanczos = Psnr(Reduce(in, k.iw, k.ih, k.ow, k.oh, 3), want);
    CAreaReducer area(k.iw, k.ih, k.ow, k.oh, 3);
    for (int y = 0; y < k.ih; ++y) area.AddRow(&in[size_t(y) * k.iw * 3]);
    const double mean = Psnr(area.Result(), want);
    EXPECT_GE(lanczos, 40.0);
    EXPECT_GE(lanczos, mean + 3.0) << "no sharper than a plain mean";
    std::printf("%d x %d -> %d x %d: %.1f dB (a plain mean: %.1f dB)\n", k.iw, k.ih, k.ow, k.oh, lanczos, mean);
  }
}

// Lanczos lobes overshoot at hard edges; premultiplied colours never end above
// their alpha, nor anything outside the byte range.
TEST(LanczosReducer, PremultipliedColoursStayAtOrBelowAlpha) {
  const int w = 900, h = 600;
  Bytes in(size_t(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &in[(size_t(y) * w + x) * 4];
      const bool opaque = (x / 7 + y / 5) % 2 == 0;
      p[0] = p[1] = p[2] = p[3] = opaque ? 255 : 0;  // white squares on transparency
      if (x % 50 == 0) p[0] = p[1] = p[2] = p[3] = 255;
    }
  const Bytes out = Reduce(in, w, h, 200, 133, 4);
  ASSERT_EQ(out.size(), 200u * 133u * 4u);
  int highest = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    for (int k = 0; k < 3; ++k) ASSERT_LE(out[i + k], out[i + 3]) << "pixel " << i / 4;
    highest = std::max(highest, int(out[i + 3]));
  }
  EXPECT_EQ(highest, 255);
}

TEST(LanczosReducer, EnlargesByAreaLikeTheMeanDoes) {
  const Bytes in = {10, 200, 30, 90};
  const Bytes out = Reduce(in, 2, 2, 4, 4, 1);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[3], 200);
  EXPECT_EQ(out[12], 30);
  EXPECT_EQ(out[15], 90);
  EXPECT_EQ(CLanczosReducer::MiddleSize(2, 4), 4);
  EXPECT_EQ(CLanczosReducer::MiddleSize(6000, 200), 600);
  EXPECT_EQ(CLanczosReducer::MiddleSize(450, 200), 450);
}

}  // namespace

// menuhost's screenshot mode against the real Quorvel.dll, registered in this
// test's own Wine prefix: the submenu must show the test card's thumbnail, and
// every way of not showing it must end in a non-zero exit with its reason.
#include <windows.h>
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>
#include "TestSupport.h"

namespace {

// The file name is appended with no separator, so this and Testcard below rely on ProgramDir()
// ending in a backslash.
std::wstring InBin(const wchar_t* name) { return qvtest::ProgramDir() + name; }
std::wstring Testcard() { return qvtest::ProgramDir() + L"..\\testdata\\quorvel-testcard.bmp"; }
// Adds quotes only and escapes nothing, which is enough for paths that end in a file name. A path
// ending in a backslash would escape the closing quote when the command line is split.
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Runs a parameterless export inside the test process. A DLL that cannot be loaded gives the Win32
// error as an HRESULT and a missing export gives E_NOINTERFACE, so neither can pass for the S_OK
// that the tests demand.
HRESULT CallDllExport(const char* name) {
  HMODULE dll = LoadLibraryW(InBin(L"Quorvel.dll").c_str());
  if (!dll) return HRESULT_FROM_WIN32(GetLastError());
  auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  const HRESULT hr = fn ? fn() : E_NOINTERFACE;
  FreeLibrary(dll);
  return hr;
}

// The name depends only on the process id, so every call in one test run returns the same folder,
// and CreateDirectoryW failing because it already exists is harmless. GetTempPathW ends its result
// with a backslash, hence no separator before the name.
std::wstring TempFolder() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  wchar_t dir[MAX_PATH];
  wsprintfW(dir, L"%smenuhost-test-%lu", base, GetCurrentProcessId());
  CreateDirectoryW(dir, nullptr);
  return dir;
}

// Replaces an existing file; a short write counts as failure.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(f);
  return ok;
}

// Returns an empty string both for an empty file and for one that cannot be opened, so callers
// that need content must check for it. FILE_SHARE_WRITE lets the open succeed while another handle
// still has write access.
std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return bytes;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof(buf), &n, nullptr) && n > 0) bytes.append(buf, n);
  CloseHandle(f);
  return bytes;
}

// A failed start leaves exitCode at ~0u with the reason in err, so it cannot be mistaken for a
// successful run.
struct HostRun {
  DWORD exitCode = 0;
  std::string out;  // UTF-8, as menuhost writes it
  std::string err;
};

// Runs menuhost.exe ARGS to its end; its output goes to files, so nothing has
// to be drained while it runs.
HostRun RunMenuHost(const std::wstring& args) {
  HostRun run;
  const std::wstring dir = TempFolder();
  const std::wstring outPath = dir + L"\\stdout.txt", errPath = dir + L"\\stderr.txt";
  // The TRUE makes both file handles inheritable. The child gets them only because CreateProcessW
  // is also told to inherit handles; either one alone would lose the output.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command line, so it needs this modifiable string. With no
  // application name given, the program is taken from the first token, and the quotes keep a path
  // with spaces whole.
  std::wstring cmd = Quoted(InBin(L"menuhost.exe")) + L" " + args;
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    run.exitCode = ~0u;
    run.err = "cannot start menuhost.exe: CreateProcess error " + std::to_string(GetLastError());
  } else {
    // A bound on a hang only; menuhost has its own, shorter one.
    if (WaitForSingleObject(pi.hProcess, 180000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0xDEAD);
    GetExitCodeProcess(pi.hProcess, &run.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  run.out = ReadBytes(outPath);
  // Appended, not assigned, so that the message of a failed start survives.
  run.err += ReadBytes(errPath);
  return run;
}

// A 24-bit bottom-up BMP as SaveScreenRect writes it.
struct Shot {
  int width = 0, height = 0;
  std::string bytes;
  size_t bitsOffset = 0;
  // At() may be used only after this returned true, and only with x below width and y below
  // height.
  bool Load(const std::wstring& path) {
    bytes = ReadBytes(path);
    if (bytes.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) || bytes[0] != 'B' || bytes[1] != 'M')
      return false;
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    // Copied out rather than cast in place: the info header begins at byte 14, which is not
    // aligned for its 32-bit fields.
    memcpy(&fh, bytes.data(), sizeof(fh));
    memcpy(&ih, bytes.data() + sizeof(fh), sizeof(ih));
    // A positive height marks a bottom-up bitmap, the row order that At() assumes.
    if (ih.biBitCount != 24 || ih.biCompression != BI_RGB || ih.biHeight <= 0) return false;
    width = ih.biWidth;
    height = ih.biHeight;
    bitsOffset = fh.bfOffBits;
    // Rejects a truncated file, so pixel reads within the image stay inside bytes.
    return bytes.size() >= bitsOffset + Stride() * height;
  }
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3) & ~3
  // = 16.
  size_t Stride() const { return (width * 3 + 3) & ~3; }
  COLORREF At(int x, int y) const {
    // Row 0 on screen is the last one stored: with height 150, y = 0 reads stored row 149. Pixels
    // are stored blue, green, red, so the indexes run backwards.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + bitsOffset + (height - 1 - y) * Stride() + x * 3;
    return RGB(p[2], p[1], p[0]);
  }
};

// Allows 24 per channel, inclusive: (231, 24, 24) still counts as red, (230, 0, 0) does not. The
// four card colours differ by far more, so a pixel matches at most one of them.
bool Near(COLORREF a, COLORREF b) {
  return abs(GetRValue(a) - GetRValue(b)) <= 24 && abs(GetGValue(a) - GetGValue(b)) <= 24 &&
         abs(GetBValue(a) - GetBValue(b)) <= 24;
}

struct Box {
  // Starts inverted so that the first Add sets all four edges: adding (5, 7) gives 5, 7, 6, 8.
  // Until then the edges are meaningless; check count first.
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // right, bottom exclusive
  int count = 0;
  void Add(int x, int y) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + 1);
    bottom = std::max(bottom, y + 1);
    ++count;
  }
};

// "... submenu l t r b picture l t r b" from menuhost's report.
bool ParseRect(const std::string& line, const char* key, RECT* rc) {
  // The spaces on both sides match the key as a whole word, and the + 2 below skips them: for
  // "picture" the numbers start 9 characters after the match. On failure rc is left untouched.
  const size_t at = line.find(std::string(" ") + key + " ");
  if (at == std::string::npos) return false;
  long l, t, r, b;
  if (sscanf(line.c_str() + at + strlen(key) + 2, "%ld %ld %ld %ld", &l, &t, &r, &b) != 4) return false;
  *rc = {l, t, r, b};
  return true;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

class MenuHostTest : public ::testing::Test {
protected:
  // Runs before each test, so the one that unregisters the DLL does not affect those after it. A
  // failed assertion here skips the test body.
  void SetUp() override { ASSERT_EQ(S_OK, CallDllExport("DllRegisterServer")); }
};

TEST_F(MenuHostTest, ScreenshotShowsTheTestCardThumbnailInTheQuorvelSubmenu) {
  // Written beside the test first: the runner turns BMP files in the artifacts
  // folder into PNG whenever any test program ends.
  const std::wstring shotPath = TempFolder() + L"\\menuhost-testcard.bmp";
  const HostRun run = RunMenuHost(L"--screenshot " + Quoted(shotPath) + L" " + Quoted(Testcard()));
  ASSERT_EQ(0u, run.exitCode) << "stdout: " << run.out << "\nstderr: " << run.err;
  RECT submenu, picture;
  ASSERT_TRUE(ParseRect(run.out, "submenu", &submenu)) << run.out;
  ASSERT_TRUE(ParseRect(run.out, "picture", &picture)) << run.out;
  EXPECT_TRUE(Inside(picture, submenu)) << run.out;

  Shot shot;
  ASSERT_TRUE(shot.Load(shotPath));
  // Copied before the pixel checks, so the image is kept even when they fail.
  CopyFileW(shotPath.c_str(), (qvtest::ArtifactsDir() + L"\\menuhost-testcard.bmp").c_str(), FALSE);
  // The reported rectangle is used directly as pixel coordinates below, so it must lie within the
  // image before At() is called.
  ASSERT_TRUE(Inside(picture, RECT{0, 0, shot.width, shot.height})) << run.out;

  // The card's four quadrants, found inside the picture item.
  struct Quadrant {
    const char* name;
    COLORREF colour;
    Box box;
  } q[] = {{"red", RGB(255, 0, 0), {}}, {"green", RGB(0, 255, 0), {}}, {"blue", RGB(0, 0, 255), {}},
           {"yellow", RGB(255, 255, 0), {}}};
  // Collects the matches of all four colours, giving the extent of the drawn card without the
  // captions around it.
  Box card;
  for (int y = picture.top; y < picture.bottom; ++y) {
    for (int x = picture.left; x < picture.right; ++x) {
      for (auto& quadrant : q) {
        if (Near(shot.At(x, y), quadrant.colour)) {
          quadrant.box.Add(x, y);
          card.Add(x, y);
        }
      }
    }
  }
  // Must stop the test here, since the edges of an empty box cannot be compared. An even quarter
  // of a 200 x 150 card is 7500 pixels, so 1000 leaves ample room.
  for (const auto& quadrant : q) ASSERT_GT(quadrant.box.count, 1000) << quadrant.name << " quadrant missing";

  // Fitted to the default 200 x 200 limit: 320 x 240 becomes 200 x 150.
  EXPECT_NEAR(200, card.right - card.left, 2);
  EXPECT_NEAR(150, card.bottom - card.top, 2);
  // Upright and not mirrored: red top left, green top right, blue below red.
  const Box &red = q[0].box, &green = q[1].box, &blue = q[2].box, &yellow = q[3].box;
  EXPECT_NEAR(red.left, card.left, 1);
  EXPECT_NEAR(red.top, card.top, 1);
  EXPECT_NEAR(green.left, red.right, 2);
  EXPECT_NEAR(green.top, red.top, 1);
  EXPECT_NEAR(blue.left, red.left, 1);
  EXPECT_NEAR(blue.top, red.bottom, 2);
  EXPECT_NEAR(yellow.left, green.left, 1);
  EXPECT_NEAR(yellow.top, blue.top, 1);

  // The name caption above the picture and the size caption below it.
  auto darkPixels = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = picture.left; x < picture.right; ++x) {
        const COLORREF c = shot.At(x, y);
        n += GetRValue(c) + GetGValue(c) + GetBValue(c) < 200;
      }
    return n;
  };
  EXPECT_GT(darkPixels(picture.top, card.top), 20) << "no name caption above the picture";
  EXPECT_GT(darkPixels(card.bottom, picture.bottom), 20) << "no size caption below the picture";
}

struct RefusedCase {
  const char* name;
  const wchar_t* fileName;  // made in a temporary folder; null: a file that does not exist
  // Ignored when fileName is null. A std::string carries the card's bytes whole, including zeros.
  std::string content;
  DWORD exitCode;
  const char* reason;  // part of menuhost's one-line reason, UTF-8
};

TEST_F(MenuHostTest, EachFailureEndsNonZeroWithItsReason) {
  const std::string card = ReadBytes(Testcard());
  // An empty card would make the unlisted-extension case test an empty file instead of a valid
  // picture under another name.
  ASSERT_FALSE(card.empty());
  const RefusedCase cases[] = {
      {"listed extension, not a picture", L"notapicture.bmp", "This is no picture.\r\n", 1,
       u8"not a bitmap but the text \"対応していないフォーマットです\""},
      {"picture whose extension is not listed", L"testcard.tga", card, 1, "no \"Quorvel\" item"},
      {"file that does not exist", nullptr, "", 2, "file not found"},
  };
  const std::wstring dir = TempFolder();
  for (const auto& c : cases) {
    const std::wstring file = dir + L"\\" + (c.fileName ? c.fileName : L"missing.bmp");
    if (c.fileName) {
      ASSERT_TRUE(WriteBytes(file, c.content)) << c.name;
    }
    const HostRun run = RunMenuHost(L"--screenshot " + Quoted(dir + L"\\refused.bmp") + L" " + Quoted(file));
    EXPECT_EQ(c.exitCode, run.exitCode) << c.name << "\nstderr: " << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.reason)) << c.name << "\nstderr: " << run.err;
    // Looks for a second line break after the first. With no line break at all, npos + 1 wraps to
    // 0 and the search finds nothing, so that passes too.
    EXPECT_EQ(std::string::npos, run.err.find('\n', run.err.find('\n') + 1)) << c.name << ": more than one line";
  }
}

TEST_F(MenuHostTest, AfterUninstallTheMenuHasNoQuorvelItem) {
  // Undoes the registration SetUp has just made. The test card worked while registered, so the
  // missing item is then due to the uninstall, not to the file.
  ASSERT_EQ(S_OK, CallDllExport("DllUnregisterServer"));
  const std::wstring dir = TempFolder();
  const HostRun run = RunMenuHost(L"--screenshot " + Quoted(dir + L"\\none.bmp") + L" " + Quoted(Testcard()));
  EXPECT_EQ(1u, run.exitCode) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("no \"Quorvel\" item")) << run.err;
}

}  // namespace

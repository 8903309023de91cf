// A picture codec for the tests, installed the way a third-party imaging
// codec is: its files hold one colour, and a file can ask the codec to stall
// or fault inside the system's loader, at the moment the renderer opens the
// picture or at the moment it draws it.
#pragma once
#include <windows.h>
#include <string>

namespace testcodec {

// "QVTCODEC", then one byte each: what to do, where, a tag naming the
// file's events, red, green, blue; then width and height, 16 bits each.
constexpr char kMagic[8] = {'Q', 'V', 'T', 'C', 'O', 'D', 'E', 'C'};
constexpr size_t kHeaderSize = 18;

enum Behaviour : char {
  kNormal = 'N',
  kStall = 'S',  // waits for the release event before it goes on as normal
  kFault = 'F',  // raises a structured exception
};
enum Where : char {
  kOpening = 'I',  // IWICBitmapDecoder::Initialize
  kDrawing = 'C',  // IWICBitmapSource::CopyPixels
};

inline std::string File(Behaviour what, Where where, char tag, COLORREF colour, int width, int height) {
  std::string f(kMagic, sizeof kMagic);
  f += static_cast<char>(what);
  f += static_cast<char>(where);
  f += tag;
  f += static_cast<char>(GetRValue(colour));
  f += static_cast<char>(GetGValue(colour));
  f += static_cast<char>(GetBValue(colour));
  f += static_cast<char>(width & 0xFF);
  f += static_cast<char>(width >> 8);
  f += static_cast<char>(height & 0xFF);
  f += static_cast<char>(height >> 8);
  return f;
}

// The manual-reset events of a tag in a process: "entered" is set as the
// codec begins to misbehave, "release" ends a stall.
inline std::wstring EventName(DWORD pid, char tag, const wchar_t* which) {
  return L"QuorvelTestCodec." + std::to_wstring(pid) + L"." + std::wstring(1, wchar_t(tag)) + L"." + which;
}
inline HANDLE Event(DWORD pid, char tag, const wchar_t* which) {
  return CreateEventW(nullptr, TRUE, FALSE, EventName(pid, tag, which).c_str());
}

}  // namespace testcodec

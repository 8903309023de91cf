/*
 * Checks that the ANSI code page is 932 and that Quorvel.dll loads and exports DllGetClassObject.
 */
#include <windows.h>
#include <gtest/gtest.h>
TEST(WinSmoke, AnsiCodePage) { EXPECT_EQ(GetACP(), 932u); }
TEST(WinSmoke, LoadsDll) {
  HMODULE h = LoadLibraryW(L"Quorvel.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "DllGetClassObject"), nullptr);
  FreeLibrary(h);
}

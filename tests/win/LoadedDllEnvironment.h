// The process-wide set-up of a program that drives Quorvel.dll as Explorer
// does: OLE on the main thread, pictures kept at their natural size and the
// DLL loaded from beside the program. Prepare adds what the program's tests
// need (extensions, pictures, codecs), once all that went well.
#pragma once
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include "ShellHost.h"

namespace host {

class LoadedDllEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    KeepNaturalSize();
    ASSERT_TRUE(TheDll().Load()) << "Quorvel.dll beside the test program";
    Prepare();
  }
  void TearDown() override {
    TheDll().Unload();
    OleUninitialize();
  }

protected:
  virtual void Prepare() = 0;
};

}  // namespace host

// A wide text as plain chars, for the names of files and cases in test
// messages (they are ASCII).
#pragma once
#include <string>

namespace qvtest {

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

}  // namespace qvtest

#pragma once
// A system error as the client programs show it: a Japanese sentence with
// the error number, never the C library's English text.

#include <string>

namespace plx {

// "<sentence>（エラー番号 N）"; errors without a sentence of their own get a
// general one.
std::string systemErrorText(int errorNumber);

} // namespace plx

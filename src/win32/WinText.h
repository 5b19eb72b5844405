// UTF-8 (the core's texts) to UTF-16 (the window's) and back.
#pragma once

#include <string>

std::wstring Widen(const std::string& str);
std::string Narrow(const std::wstring& str);

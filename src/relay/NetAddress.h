// IPv4 address texts. Addresses are held as 32-bit numbers in host byte
// order (1.2.3.4 is 0x01020304) everywhere in the core.
//
// A server address text is read in two ways, in this order:
//   1. ParseDottedDecimal: exactly four dot-separated groups of one to three
//      decimal digits, each at most 255. Leading zeros are decimal here, so
//      010.001.000.001 is 10.1.0.1, the same reading the address check gives.
//   2. ConvertInetText: the platform's standard IPv4 conversion (inet_aton on
//      POSIX, inet_addr on Windows), which also takes the short, octal and hex
//      forms. Texts that neither reading takes are host names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

bool ParseDottedDecimal(std::string_view str, uint32_t* pAddr);

// Platform file. Never blocks, never looks a name up.
bool ConvertInetText(const std::string& str, uint32_t* pAddr);

// Dotted-decimal text of an address, as inet_ntoa writes it.
std::string AddrToText(uint32_t nAddr);

// Blocking host-name lookup of the first IPv4 address (getaddrinfo, which
// both platforms have). Call it only off the GUI thread (CHostResolver does).
bool LookupHostIPv4(const std::string& strName, uint32_t* pAddr);

// Platform file: readies the process for name lookups (Winsock must be
// started on Windows; nothing to do on POSIX). False when it cannot be.
bool StartNameLookups();

// The console's own user-visible texts, byte for byte, and the one line
// composed from them here.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char TEXT_SERVER_IP_UPDATED[] = "SiteServer IP 地址已更新!";
inline constexpr char TEXT_SETTINGS_WRITE_FAILED[] =
    "设置文件 %s 写入出错 (%s), 下次启动仍将使用原地址!";
inline constexpr char TEXT_SETTINGS_READ_FAILED[] = "设置文件 %s 读取出错 (%s), 继续使用原地址!";
inline constexpr char TEXT_SETTINGS_NO_ADDRESS[] =
    "设置文件 %s 中没有 SiteServerIP, 继续使用原地址!";
// The settings hold digits and dots that are no address (IsMalformedAddress):
// at a reload the address in service stays, at start there is none.
inline constexpr char TEXT_SETTINGS_INVALID_ADDRESS[] =
    "设置文件 %s 中的 SiteServerIP \"%s\" 无效, 继续使用原地址!";
inline constexpr char TEXT_INVALID_IP[] = "IP 地址无效,请重输!";
inline constexpr char TEXT_INVALID_IP_CAPTION[] = "提示";

// The log line for a settings write that failed with nError: the running
// relay uses the new address, but the next start will read the old one.
std::string SettingsWriteFailedLine(const std::string& strIniPath, uint32_t nError);

// The log line for a settings file that could not be read again: the
// address in service stays.
std::string SettingsReadFailedLine(const std::string& strIniPath, uint32_t nError);

// The headless relays' own log texts (lanvoyd, and Lanvoy.exe run as a
// service), beside the ones they share with the window programs. Each
// appears here once, byte for byte.
#pragma once

// After an address went into service (from --server or a reload), the
// address itself, on a line of its own.
inline constexpr char TEXT_SERVER_IP_IN_SERVICE[] = "SiteServer 地址: %s";
// A reload found the key empty: no server is in service any more.
inline constexpr char TEXT_SERVER_IP_CLEARED[] =
    "SiteServer 地址已清除, 客户端数据包将不能中转到服务端!";
// The settings file exists but could not be read at start; no address is in
// service (the next line says so).
inline constexpr char TEXT_SETTINGS_READ_FAILED_AT_START[] = "设置文件 %s 读取出错 (%s)!";
// Standard output could not take the log for a while; this many lines were
// left out. Written once the output takes lines again.
inline constexpr char TEXT_LOG_LINES_DROPPED[] = "日志输出受阻, 已丢弃 %llu 行!";
// At start, before the endpoints open: the settings file in use and the
// address in service, or that there is none.
inline constexpr char TEXT_SETTINGS_IN_USE[] = "使用设置文件 %s, SiteServer 地址: %s";
inline constexpr char TEXT_SETTINGS_IN_USE_NO_SERVER[] = "使用设置文件 %s, SiteServer 地址未设置!";
// The file named by --config does not exist at start.
inline constexpr char TEXT_SETTINGS_MISSING[] = "设置文件 %s 不存在!";
// The service's own file does not exist at start: the normal state until the
// first address is set, so no warning, but the next step.
inline constexpr char TEXT_SETTINGS_NOT_YET_SET[] =
    "SiteServer 地址尚未设置 (设置文件 %s 尚未建立), 设置方法: "
    "lanvoyd --set-server ADDRESS && systemctl reload lanvoyd";
// An address was written to the settings file (--server, --set-server).
inline constexpr char TEXT_SETTINGS_STORED[] = "SiteServer 地址已保存到设置文件 %s";
// --metrics: the endpoint listens, at the address as given.
inline constexpr char TEXT_METRICS_LISTENING[] = "指标端点已开启: http://%s/metrics";
// --metrics: the endpoint could not listen (the reason in parentheses);
// relaying goes on without it.
inline constexpr char TEXT_METRICS_FAILED[] = "指标端点 %s 无法开启 (%s), 继续中转但不提供指标!";
// The control channel could not open (the reason); relaying goes on
// without it.
inline constexpr char TEXT_CONTROL_FAILED[] = "控制通道无法开启 (%s), 继续中转但不能查看状态!";
// The service manager's status text: the status line, then the address in
// service or that there is none.
inline constexpr char TEXT_SERVICE_STATUS[] = "%s , SiteServer 地址: %s";
inline constexpr char TEXT_SERVICE_STATUS_NO_SERVER[] = "%s , SiteServer 地址未设置";

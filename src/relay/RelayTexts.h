// The relay's own user-visible texts, byte for byte. Every log line and
// status text that the relay and its endpoints write is one of these.
#pragma once

inline constexpr char TEXT_LOG_REQUEST[] = "Client [%s] -> -> -> Server [%s]";
inline constexpr char TEXT_LOG_ANSWER[] = "Client [%s] <- <- <- Server [%s]";
inline constexpr char TEXT_STATUS[] = "客户包: %d , 服务包: %d";
inline constexpr char TEXT_STATUS_INITIAL[] = "客户包: 0 , 服务包: 0";

inline constexpr char TEXT_SOCKET_INIT_FAILED[] = "初始化 Socket 出错!";
inline constexpr char TEXT_SOCKET_CREATE_FAILED[] = "构建 Socket %d 出错, 可能端口已被占用!";
inline constexpr char TEXT_BROADCAST_FAILED[] = "设置 BROADCAST %d 属性出错!";
inline constexpr char TEXT_READY_NO_SERVER[] =
    "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!";
inline constexpr char TEXT_READY_CLIENT[] = "已就绪...,等待客户端中转请求!";
inline constexpr char TEXT_READY_SERVER[] = "已就绪...,等待服务端中转请求!";

// Our own: a receive buffer smaller than the endpoints asked for, with the
// size granted, the size asked and the setting that caps it.
inline constexpr char TEXT_RECEIVE_BUFFER_SMALL[] =
    "接收缓冲区只有 %d 字节 (要求 %d 字节), 突发的数据包可能丢失, 请调高 net.core.rmem_max!";

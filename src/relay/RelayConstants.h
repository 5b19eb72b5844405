// The fixed numbers of the relayed exchange. Clients send requests from
// CLIENT_PORT to SERVER_PORT; the server answers from SERVER_PORT to
// CLIENT_PORT. The relay's client-facing endpoint is bound to SERVER_PORT and
// its server-facing endpoint to CLIENT_PORT, so each side sees the relay as the
// peer it expects. Every datagram the relay sends is exactly RELAY_RECORD_SIZE
// bytes; a receive asks for at most RECV_BUFFER_SIZE bytes.
#pragma once

#include <cstdint>

inline constexpr uint16_t SERVER_PORT = 9920;
inline constexpr uint16_t CLIENT_PORT = 9921;
inline constexpr int RELAY_RECORD_SIZE = 122;
inline constexpr int RELAY_LABEL_OFFSET = 100;
inline constexpr int RECV_BUFFER_SIZE = 512;

// The activity log is emptied before a line is added to a list that holds
// more than this many lines, so it never holds more than LOG_LINE_LIMIT + 1.
inline constexpr int LOG_LINE_LIMIT = 1000;

// Result of a failed receive or send, as the socket layers report it.
inline constexpr int RELAY_SOCKET_ERROR = -1;
// Result of a receive that found a datagram longer than the buffer; the
// datagram is gone.
inline constexpr int RELAY_TOO_LONG = -2;

// 255.255.255.255 in host byte order: the limited broadcast address.
inline constexpr uint32_t RELAY_BROADCAST_ADDR = 0xFFFFFFFFu;

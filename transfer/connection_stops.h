#pragma once
// The sockets of the transfer clients, each known with its client's stop flag, so that a stop ends
// the connection at once wherever libcurl is waiting.
//
// A stop normally ends a request through the client's progress callback, but libcurl 7.88 also
// waits inside its own calls, where none of the client's callbacks runs as long as bytes keep
// coming: for the reply that confirms a transfer (its DONE step reads it blocking), and for the
// reply to QUIT when a kept connection is closed. On a server that sends a few bytes a second
// each of those waits lasts until the reply is whole, or up to the reply limit. A watcher shuts
// down every socket whose flag is set: the wait ends at once and the connection is gone; the next
// request, or the next job, opens its own. Shut down, never closed here: the descriptor stays
// libcurl's until it closes it through the client's close callback (Remove), so a number the
// system hands out again is never touched.
//
// Every function may be called from any thread. The watcher thread starts with the first socket
// that has a flag; it looks at the flags every kWatchIntervalMs while such a socket is open and
// sleeps otherwise.
#include <atomic>
#include <curl/curl.h>

namespace connection_stops {

constexpr int kWatchIntervalMs = 20;

// A socket the owner (a client) opened, with the owner's stop flag (may be null).
void Add(curl_socket_t socket, const void* owner, const std::atomic<bool>* flag);
// The socket is about to be closed.
void Remove(curl_socket_t socket);
// The owner's stop flag changed: its open sockets follow it.
void SetFlag(const void* owner, const std::atomic<bool>* flag);
// While shielded, the owner's sockets are not shut down, whatever its flag says: a command that
// changes the server (MKD, DELE, RNTO...) is waiting for its reply, and without the reply nobody
// would know what the server did.
void Shield(const void* owner, bool on);
// Shuts down the owner's open sockets now (its stop is known to it before the watcher sees it).
void Cut(const void* owner);
// The owner goes: whatever of it is still listed is left out from now on.
void Forget(const void* owner);

} // namespace connection_stops

/*
 * Runs the simulated modules on one thread. Each slot owns a module, its TCP listener, at most one
 * client connection and a queue of timed chunks. Start binds the listeners and then the discovery
 * responder, so the replies it builds carry the ports the kernel chose. Run polls until `stop` is
 * set or the deadline passes: Accept attaches a client, Read feeds its bytes to the module,
 * Schedule turns the module's replies into dated chunks, Flush writes the chunks that are due, and
 * Disconnect ends the connection. Connects, bytes in, bytes out and closes go to the transcript.
 */
#include "sim/SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/MakerIdentity.h"
#include "sim/NetworkGuard.h"

namespace {
constexpr auto SPLIT_PAUSE = std::chrono::milliseconds(20);
constexpr int MAX_POLL_MS = 100;  // signals are noticed within this time
}  // namespace

TSimServer::TSimServer(std::vector<TModuleSettings> modules, TModuleBehaviour behaviour,
                       TServerOptions options, TTranscript& transcript)
    : FBehaviour(std::move(behaviour)),
      FOptions(std::move(options)),
      FTranscript(transcript),
      FOwnNamespace(InOwnNetworkNamespace()) {
  // The body runs after the members are initialised, so each module refers to the server's own
  // FBehaviour, which lives as long as the modules do.
  for (TModuleSettings& settings : modules) {
    TSlot slot;
    slot.Port = settings.Port;
    slot.Module = std::make_unique<TSimModule>(std::move(settings), FBehaviour);
    FSlots.push_back(std::move(slot));
  }
}

TSimServer::~TSimServer() {
  for (TSlot& slot : FSlots) {
    if (slot.Connection >= 0) close(slot.Connection);
    if (slot.Listener >= 0) close(slot.Listener);
  }
}

bool TSimServer::Start(std::string& error) {
  // With TCP off, slot.Port keeps the configured value, which may be 0, and that is what the
  // discovery replies and the ready file show.
  for (size_t i = 0; FOptions.Tcp && i < FSlots.size(); ++i) {
    TSlot& slot = FSlots[i];
    const TModuleSettings& settings = slot.Module->Settings();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(settings.Port);
    if (inet_pton(AF_INET, settings.Listen.c_str(), &local.sin_addr) != 1) {
      error = "module " + std::to_string(i) + ": not an IPv4 address: " + settings.Listen;
      return false;
    }
    slot.Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    socklen_t size = sizeof local;
    if (slot.Listener < 0 ||
        setsockopt(slot.Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(slot.Listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(slot.Listener, 4) != 0 ||
        getsockname(slot.Listener, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      error = "module " + std::to_string(i) + ": TCP " + settings.Listen + ":" +
              std::to_string(settings.Port) + ": " + std::strerror(errno);
      return false;
    }
    slot.Port = ntohs(local.sin_port);
  }
  // This must follow the TCP loop, because DiscoveryReplies reads slot.Port.
  if (FOptions.Udp) {
    FResponder = std::make_unique<TDiscoveryResponder>(DiscoveryReplies(), FOptions.ReplyDelayMs,
                                                       FOwnNamespace);
    if (!FResponder->Open(FOptions.UdpAddress, FOptions.UdpPort, error)) return false;
  }
  return true;
}

std::string TSimServer::AnnouncedIp(const TSlot& slot) const {
  const TModuleSettings& settings = slot.Module->Settings();
  if (!settings.AnnouncedIp.empty()) return settings.AnnouncedIp;
  // A wildcard listen address can't be connected to, so it is announced as loopback.
  return settings.Listen == "0.0.0.0" ? "127.0.0.1" : settings.Listen;
}

std::vector<std::vector<uint8_t>> TSimServer::DiscoveryReplies() const {
  std::vector<std::vector<uint8_t>> replies;
  for (const TSlot& slot : FSlots)
    replies.push_back(DiscoveryReply(slot.Module->Settings().Mac.data(), AnnouncedIp(slot),
                                     slot.Port, FOptions.ReplySize));
  // Junk: MACs of their own, so that none can hide a module's reply as a duplicate.
  auto junk = [&](int count, uint8_t byte4, uint8_t byte5Base, auto size) {
    for (int i = 0; i < count; ++i) {
      const uint8_t mac[6] = {0x02, 0x54, 0x4C, 0x01, byte4, static_cast<uint8_t>(byte5Base + i)};
      replies.push_back(DiscoveryReply(mac, "127.0.0.1", 10000, size(i)));
    }
  };
  junk(FOptions.JunkOutsideBlock, 0xB0, 0x00, [&](int) { return FOptions.ReplySize; });
  // Oversize junk runs from 49 to 64 bytes and short junk from 6 to 31. Short ones under 10 bytes
  // are sent without a chosen source address.
  junk(FOptions.JunkOversize, 0xAF, 0x00, [](int i) { return size_t(49 + i % 16); });
  junk(FOptions.JunkShort, 0xAF, 0x80, [](int i) { return size_t(6 + i % 26); });
  return replies;
}

bool TSimServer::WriteReadyFile(const std::string& path, std::string& error) const {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  for (size_t i = 0; i < FSlots.size(); ++i)
    std::fprintf(file, "module %zu %s %u\n", i, FSlots[i].Module->Settings().Listen.c_str(),
                 static_cast<unsigned>(FSlots[i].Port));
  std::fputs("ready\n", file);
  const bool written = std::fclose(file) == 0;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void TSimServer::Accept(size_t index) {
  TSlot& slot = FSlots[index];
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const int connection = accept4(slot.Listener, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (connection < 0) return;
  // A peer that MayAnswer rejects is accepted only to be closed, which takes it out of the
  // backlog.
  if (!MayAnswer(peer, FOwnNamespace)) {
    close(connection);
    return;
  }
  const int on = 1;
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // writes stay writes
  slot.Connection = connection;
  // LastDue is reset along with the queue, so due times left by the last client don't hold back
  // this one.
  slot.Queue.clear();
  slot.LastDue = TClock::now();
  FTranscript.Write(static_cast<int>(index), "connect");
  Schedule(index, slot.Module->Connected());
}

void TSimServer::Read(size_t index) {
  TSlot& slot = FSlots[index];
  uint8_t buffer[4096];
  const ssize_t got = recv(slot.Connection, buffer, sizeof buffer, MSG_DONTWAIT);
  // EINTR or an empty socket means there is nothing to read yet. Zero bytes (the client closed) or
  // any other error ends the connection.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    Disconnect(index, false);
    return;
  }
  FTranscript.Write(static_cast<int>(index), "in", buffer, static_cast<size_t>(got));
  Schedule(index, slot.Module->Received(buffer, static_cast<size_t>(got)));
}

void TSimServer::Schedule(size_t index, std::vector<TReply> replies) {
  TSlot& slot = FSlots[index];
  for (TReply& reply : replies) {
    // Never before what is already queued: replies leave in the order they were made.
    TClock::time_point due =
        std::max(TClock::now() + std::chrono::milliseconds(reply.DelayMs), slot.LastDue);
    std::vector<std::vector<uint8_t>> pieces;
    auto gap = std::chrono::milliseconds(0);
    // ByteDelayMs wins over SplitFrames. With ByteDelayMs 10, a 5-byte acknowledge becomes five
    // one-byte chunks at due, +10, … +40 ms; with SplitFrames it becomes 2 bytes, then 3 bytes 20
    // ms later. A one-byte or empty reply stays a single chunk, so an action-only reply still gets
    // one.
    if (FOptions.ByteDelayMs > 0 && reply.Bytes.size() > 1) {
      for (uint8_t byte : reply.Bytes) pieces.push_back({byte});
      gap = std::chrono::milliseconds(FOptions.ByteDelayMs);
    } else if (FOptions.SplitFrames && reply.Bytes.size() > 1) {
      const auto half = reply.Bytes.begin() + static_cast<long>(reply.Bytes.size() / 2);
      pieces.push_back({reply.Bytes.begin(), half});
      pieces.push_back({half, reply.Bytes.end()});
      gap = SPLIT_PAUSE;
    } else {
      pieces.push_back(std::move(reply.Bytes));
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      TChunk chunk;
      chunk.Due = due + gap * static_cast<int>(i);
      chunk.Bytes = std::move(pieces[i]);
      // The close or reset rides on the last piece only, so it happens after all the reply's bytes
      // are out.
      if (i + 1 == pieces.size()) chunk.After = reply.After;
      slot.LastDue = chunk.Due;
      slot.Queue.push_back(std::move(chunk));
    }
  }
}

TSimServer::TClock::time_point TSimServer::Flush(size_t index) {
  TSlot& slot = FSlots[index];
  const auto now = TClock::now();
  while (slot.Connection >= 0 && !slot.Queue.empty() && slot.Queue.front().Due <= now) {
    TChunk& chunk = slot.Queue.front();
    // An empty chunk skips the write and only applies its action.
    if (chunk.Sent < chunk.Bytes.size()) {
      const ssize_t sent = send(slot.Connection, chunk.Bytes.data() + chunk.Sent,
                                chunk.Bytes.size() - chunk.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return now + std::chrono::milliseconds(1);
        Disconnect(index, false);
        break;
      }
      FTranscript.Write(static_cast<int>(index), "out", chunk.Bytes.data() + chunk.Sent,
                        static_cast<size_t>(sent));
      chunk.Sent += static_cast<size_t>(sent);
      // After a partial write the chunk stays at the front, with Sent marking progress, and Flush
      // asks to be called again in 1 ms.
      if (chunk.Sent < chunk.Bytes.size()) return now + std::chrono::milliseconds(1);
    }
    const TAfterSend after = chunk.After;
    slot.Queue.pop_front();
    // Disconnect clears the queue and sets Connection to -1, which ends the loop.
    if (after != TAfterSend::asNothing) Disconnect(index, after == TAfterSend::asReset);
  }
  return slot.Queue.empty() || slot.Connection < 0 ? TClock::time_point::max()
                                                   : slot.Queue.front().Due;
}

void TSimServer::Disconnect(size_t index, bool reset) {
  TSlot& slot = FSlots[index];
  if (reset) {
    const linger abort{1, 0};  // close with RST
    setsockopt(slot.Connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(slot.Connection);
  slot.Connection = -1;
  // Leftover chunks are dropped so that they never reach the next client.
  slot.Queue.clear();
  FTranscript.Write(static_cast<int>(index), "close");
}

void TSimServer::Run(const volatile std::sig_atomic_t& stop, TClock::time_point deadline) {
  enum class TKind { tkListener, tkConnection, tkUdp };
  std::vector<pollfd> polled;
  std::vector<std::pair<TKind, size_t>> owners;
  while (!stop) {
    auto next = deadline;
    // Each pass sends due writes first. `next` becomes the earliest of the deadline, any slot's
    // next chunk and the responder's next reply.
    for (size_t i = 0; i < FSlots.size(); ++i) next = std::min(next, Flush(i));
    if (FResponder) next = std::min(next, FResponder->Tick());
    const auto now = TClock::now();
    if (now >= deadline) break;

    polled.clear();
    owners.clear();
    for (size_t i = 0; i < FSlots.size(); ++i) {
      const TSlot& slot = FSlots[i];
      if (slot.Connection >= 0) {
        // POLLOUT is asked for only while a chunk is part-written. Otherwise the poll timeout is
        // what wakes the loop for due chunks.
        const bool writing = !slot.Queue.empty() && slot.Queue.front().Sent > 0;
        polled.push_back({slot.Connection, short(POLLIN | (writing ? POLLOUT : 0)), 0});
        owners.push_back({TKind::tkConnection, i});
      } else if (slot.Listener >= 0) {
        // One client at a time: the next waits in the backlog until this one has gone.
        polled.push_back({slot.Listener, POLLIN, 0});
        owners.push_back({TKind::tkListener, i});
      }
    }
    if (FResponder) {
      polled.push_back({FResponder->Handle(), POLLIN, 0});
      owners.push_back({TKind::tkUdp, 0});
    }
    // A chunk 35.2 ms away gives 36. Anything over 100 ms waits 100, and a due time already passed
    // gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait, 0, MAX_POLL_MS));
    if (poll(polled.data(), polled.size(), timeout) <= 0) continue;  // EINTR: check `stop`
    for (size_t k = 0; k < polled.size(); ++k) {
      if (polled[k].revents == 0) continue;
      const auto [kind, index] = owners[k];
      if (kind == TKind::tkListener) Accept(index);
      // POLLHUP and POLLERR also go to Read, whose recv then returns 0 or an error and
      // disconnects.
      if (kind == TKind::tkConnection && (polled[k].revents & (POLLIN | POLLHUP | POLLERR)))
        Read(index);
      if (kind == TKind::tkUdp) FResponder->OnReadable();
    }
  }
}

/*
 * Finds sequencer ports by client and port name, and records what a subscribed port sends as MIDI
 * bytes with an arrival time. A listener opens its own client, port and running queue when
 * constructed; subscribeTo then connects the sender and starts a thread that decodes events into a
 * list. That list is shared under a mutex, and the test's thread polls or copies it. The hex
 * helpers turn messages into text for comparison.
 */
#include "sequencer_listener.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

#include "platform/midi/midi_alsa.h"

namespace {

// Replaces ALSA's error printer for the whole process, so failed calls show only in their return
// values.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Scans through a short-lived handle of its own; a sequencer that cannot be opened gives an empty
// list, the same as one with no ports.
std::vector<SequencerPort> sequencerPorts() {
  std::vector<SequencerPort> ports;
  snd_lib_error_set_handler(quietAlsa);
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return ports;
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  // The query returns the next id above the one held, so -1 lets client 0 be found.
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    snd_seq_port_info_set_client(port, id);
    // Started afresh for each client; otherwise ports numbered at or below the previous client's
    // last one would be missed.
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      ports.push_back({snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port), id,
                       snd_seq_port_info_get_port(port), snd_seq_port_info_get_capability(port),
                       snd_seq_port_info_get_type(port)});
    }
  }
  snd_seq_close(seq);
  return ports;
}

// Takes a new scan on each call, and the first match if several ports share both names.
std::optional<SequencerPort> findSequencerPort(const std::string& client, const std::string& port) {
  for (const auto& entry : sequencerPorts()) {
    if (entry.client == client && entry.port == port) return entry;
  }
  return std::nullopt;
}

// On failure seq_ ends up null, which subscribeTo reports as false.
SequencerListener::SequencerListener() {
  snd_lib_error_set_handler(quietAlsa);
  if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
    seq_ = nullptr;
    return;
  }
  snd_seq_set_client_name(seq_, "zembrad-vm-listener");
  port_ =
      snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  queue_ = snd_seq_alloc_named_queue(seq_, "arrivals");
  // The arrival stamps come from the high-resolution timer when there is one.
  useHighResolutionTimer(seq_, queue_);
  snd_seq_start_queue(seq_, queue_, nullptr);
  // The queue's start event waits in the output buffer until this call; without it the queue would
  // not run.
  snd_seq_drain_output(seq_);
  snd_midi_event_new(64, &decoder_);
  // Turns running status off, so each message keeps its status byte. With it on, 90 3c 64 followed
  // by 90 3d 64 could decode the second as just 3d 64.
  snd_midi_event_no_status(decoder_, 1);
  if (port_ < 0 || queue_ < 0 || decoder_ == nullptr) {
    snd_seq_close(seq_);
    seq_ = nullptr;
    return;
  }
}

// The thread uses both the decoder and the handle, so it must be joined before either is freed.
// Its poll times out after 50 ms, so it sees the flag even when no events come.
SequencerListener::~SequencerListener() {
  stopping_ = true;
  if (receiver_.joinable()) receiver_.join();
  if (decoder_ != nullptr) snd_midi_event_free(decoder_);
  if (seq_ != nullptr) snd_seq_close(seq_);
}

bool SequencerListener::subscribeTo(const std::string& client, const std::string& port,
                                    int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<SequencerPort> sender;
  // Looks once even with a zero timeout, then every 20 ms, so a sender that is still starting can
  // be waited for.
  while (!(sender = findSequencerPort(client, port)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!sender || seq_ == nullptr) return false;
  snd_seq_port_subscribe_t* subscription = nullptr;
  snd_seq_port_subscribe_alloca(&subscription);
  snd_seq_addr_t from{static_cast<unsigned char>(sender->clientId),
                      static_cast<unsigned char>(sender->portId)};
  snd_seq_addr_t to{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                    static_cast<unsigned char>(port_)};
  snd_seq_port_subscribe_set_sender(subscription, &from);
  snd_seq_port_subscribe_set_dest(subscription, &to);
  snd_seq_port_subscribe_set_queue(subscription, queue_);
  // With the next call, has the queue stamp each event with its real time on delivery; receive()
  // reads that stamp.
  snd_seq_port_subscribe_set_time_update(subscription, 1);
  snd_seq_port_subscribe_set_time_real(subscription, 1);
  if (snd_seq_subscribe_port(seq_, subscription) != 0) return false;
  // The handle is the receiver's alone from here.
  if (!receiver_.joinable()) receiver_ = std::thread([this] { receive(); });
  return true;
}

void SequencerListener::receive() {
  const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
  std::vector<pollfd> fds(static_cast<size_t>(count));
  snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned int>(count), POLLIN);
  // Lets the inner loop end once the input is drained; a blocking read would keep the thread from
  // checking stopping_.
  snd_seq_nonblock(seq_, 1);
  while (!stopping_) {
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
      if (event->source.client == SND_SEQ_CLIENT_SYSTEM) continue;  // announcements
      unsigned char buffer[64];
      snd_midi_event_reset_decode(decoder_);
      const long size = snd_midi_event_decode(decoder_, buffer, sizeof buffer, event);
      // Events with no MIDI byte form are dropped and do not count as heard.
      if (size <= 0) continue;
      // Widened to 64 bits before multiplying, since 5 s in nanoseconds already exceeds 32 bits. A
      // stamp of 2 s and 5,000,000 ns gives 2,005,000,000.
      const uint64_t at =
          uint64_t{event->time.time.tv_sec} * 1'000'000'000u + event->time.time.tv_nsec;
      std::lock_guard<std::mutex> guard(heardLock);
      heard_.push_back({std::vector<uint8_t>(buffer, buffer + size), at});
    }
  }
}

std::vector<SequencerListener::Heard> SequencerListener::heard() {
  std::lock_guard<std::mutex> guard(heardLock);
  return heard_;
}

std::vector<std::vector<uint8_t>> SequencerListener::messages() {
  std::vector<std::vector<uint8_t>> all;
  // heard() returns a copy, so moving the bytes out leaves the record intact.
  for (auto& entry : heard()) all.push_back(std::move(entry.bytes));
  return all;
}

// Succeeds on at least count messages, so a caller that needs an exact number must compare the
// list afterwards.
bool SequencerListener::waitForCount(size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // Held only for the check, so the receiver can append during the sleep.
      std::lock_guard<std::mutex> guard(heardLock);
      if (heard_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> hexAll(const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<std::string> text;
  for (const auto& message : messages) text.push_back(hexBytes(message));
  return text;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    // Two digits and the terminating null fit; {0x90, 0x3C} becomes "90 3c", and no bytes give an
    // empty string.
    char part[4];
    std::snprintf(part, sizeof part, "%02x", byte);
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

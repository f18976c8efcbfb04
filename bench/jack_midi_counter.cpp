// A JACK client that counts the MIDI messages reaching its input in its
// process callback, for the stress scripts: nothing between the port and the
// count can lose one. Channel messages whose controller and value count up
// (0/0, 0/1 … 0/127, 1/0 …), as midi_bursts_under_load.py sends them, are
// also checked for order.
// Usage: jack_midi_counter [client name, default midi-counter]; the server
// is JACK_DEFAULT_SERVER's. Its input is "<name>:in". It prints "ready" once
// active, then one line "heard H in-order O xruns X" for every line read on
// standard input, and ends at end of input.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

struct Counter {
  jack_client_t* client = nullptr;
  jack_port_t* input = nullptr;
  std::atomic<uint64_t> heard{0};
  std::atomic<uint64_t> inOrder{0};  // messages that followed the one before in the count
  std::atomic<uint64_t> xruns{0};
  int64_t previous = -1;  // process thread: the last message's place in the count

  static int process(jack_nframes_t frames, void* self) {
    auto& c = *static_cast<Counter*>(self);
    void* buffer = jack_port_get_buffer(c.input, frames);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      c.heard.fetch_add(1, std::memory_order_relaxed);
      if (event.size != 3) continue;
      const int64_t place = event.buffer[1] * 128 + event.buffer[2];
      if (place == c.previous + 1) c.inOrder.fetch_add(1, std::memory_order_relaxed);
      c.previous = place;
    }
    return 0;
  }

  static int xrun(void* self) {
    static_cast<Counter*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "midi-counter";
  Counter counter;
  jack_status_t status{};
  counter.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (counter.client == nullptr) {
    std::fprintf(stderr, "no JACK server\n");
    return 1;
  }
  counter.input =
      jack_port_register(counter.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(counter.client, &Counter::process, &counter);
  jack_set_xrun_callback(counter.client, &Counter::xrun, &counter);
  if (counter.input == nullptr || jack_activate(counter.client) != 0) {
    std::fprintf(stderr, "the counter's port could not be made active\n");
    jack_client_close(counter.client);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::printf("heard %llu in-order %llu xruns %llu\n",
                static_cast<unsigned long long>(counter.heard.load()),
                static_cast<unsigned long long>(counter.inOrder.load()),
                static_cast<unsigned long long>(counter.xruns.load()));
    std::fflush(stdout);
  }
  jack_client_close(counter.client);
  return 0;
}

/*
 * Stands in for the MIDI system in memory: it hands out fixed client and source handles and stores
 * each accepted event list as one flat run of words with its times. Each of the three overridden
 * calls first consults its own status atomic, so a test can make that call fail. The stored lists
 * and names are shared between sender and test under receivedLock.
 */
#include "tests/support/midi_recording.h"

#include "platform/midi/midi_system.h"

namespace {
// The two handles differ, so passing a source where a client belongs is refused by createSource().
constexpr uint32_t kRecordingClient = 0x1001;
constexpr uint32_t kRecordingSource = 0x2001;
}  // namespace

int32_t RecordingMidiSystem::createClient(const std::string& name, uint32_t& client) {
  // Read once, so the value tested is the value returned even if a test changes it meanwhile.
  const int32_t status = clientStatus;
  if (status != midiOk) return status;
  std::lock_guard<std::mutex> guard(receivedLock);
  clientName_ = name;
  client = kRecordingClient;
  return midiOk;
}

int32_t RecordingMidiSystem::createSource(uint32_t client, const std::string& name, MidiProtocol,
                                          uint32_t& source) {
  const int32_t status = sourceStatus;
  if (status != midiOk) return status;
  // A status set by the test wins over this check; a handle that createClient() did not give out
  // is refused and no name is kept.
  if (client != kRecordingClient) return midiNoClient;
  std::lock_guard<std::mutex> guard(receivedLock);
  sourceName_ = name;
  source = kRecordingSource;
  return midiOk;
}

int32_t RecordingMidiSystem::receivedEventList(uint32_t, const MidiEventList& list) {
  // Taken before any other work, so copying the words or waiting for the lock does not count as
  // delay.
  const auto at = std::chrono::steady_clock::now();
  const int32_t status = sendStatus;
  if (status != midiOk) return status;
  Received entry{at, at, {}};
  // An empty list or a time stamp of 0 means now, so due stays equal to the arrival time. Later
  // packets' stamps are not looked at.
  if (!list.packets.empty() && list.packets.front().timeStamp != 0)
    entry.due = midiDueTime(list.packets.front().timeStamp);
  for (const auto& packet : list.packets) {
    // Only the first wordCount words of a packet are used. Packets with counts 2 and 1 give one
    // entry of three words.
    entry.words.insert(entry.words.end(), packet.words.begin(),
                       packet.words.begin() + packet.wordCount);
  }
  std::lock_guard<std::mutex> guard(receivedLock);
  received_.push_back(std::move(entry));
  return midiOk;
}

std::vector<RecordingMidiSystem::Received> RecordingMidiSystem::received() {
  std::lock_guard<std::mutex> guard(receivedLock);
  return received_;
}

std::vector<std::vector<uint8_t>> RecordingMidiSystem::messages() {
  std::vector<std::vector<uint8_t>> all;
  // Works on the copy from received(), so the conversion runs without the lock. A list without
  // words still gives an empty entry, which keeps the indexes in step with received().
  for (const auto& entry : received()) {
    std::vector<uint8_t> bytes;
    for (const uint32_t word : entry.words) appendMidi1Bytes(word, bytes);
    all.push_back(std::move(bytes));
  }
  return all;
}

size_t RecordingMidiSystem::count() {
  std::lock_guard<std::mutex> guard(receivedLock);
  return received_.size();
}

void RecordingMidiSystem::clear() {
  std::lock_guard<std::mutex> guard(receivedLock);
  // Only the lists go; the names and the statuses set by the test stay.
  received_.clear();
}

std::string RecordingMidiSystem::askedClientName() {
  std::lock_guard<std::mutex> guard(receivedLock);
  return clientName_;
}

std::string RecordingMidiSystem::sourceName() {
  std::lock_guard<std::mutex> guard(receivedLock);
  return sourceName_;
}

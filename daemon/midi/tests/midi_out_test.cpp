/*
 * Checks the outgoing MIDI path at two levels: the conversion between raw bytes and 32-bit words,
 * and what midiInit and midi::send hand to a MIDI system that records its calls. The conversion
 * tests are plain tables without shared state. The others go through the global midiOut, set
 * status codes on the recorder to make a step fail, then compare the log lines and the messages
 * received.
 */
#include "midi/midi_out.h"

#include <gtest/gtest.h>

#include "platform/midi/midi_system.h"
#include "tests/support/interpreter_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// The first byte of a group decides its length here: a system byte such as F0 or F8 stands alone
// in a type 1 word, a lower one takes two more bytes into a type 2 word. So F0 90 01 02 gives
// 10F00000 for the lone F0, then 20900102.
TEST(Umps, OneWordPerMessage) {
  struct Case {
    Bytes bytes;
    Words words;
  };
  const Case cases[] = {
      {{0x90, 0x3C, 0x64}, {0x20903C64}},
      {{0xF8}, {0x10F80000}},
      {{0xFA}, {0x10FA0000}},
      {{0xBF, 0x78, 0x00}, {0x20BF7800}},
      {{0xB0, 0x07}, {0x20B00700}},  // missing data byte reads as 0
      {{0x90}, {0x20900000}},
      {{}, {}},
      {{0x45, 0x01, 0x02}, {0x20450102}},  // no check of the status byte
      {{0xF0, 0x90, 0x01, 0x02}, {0x10F00000, 0x20900102}},
      {{0x80, 0x01, 0x02, 0xFC}, {0x20800102, 0x10FC0000}},
      {{0x80, 0xF8, 0x02}, {0x2080F802}},  // a group takes three bytes whatever they are
  };
  for (const auto& c : cases) EXPECT_EQ(umps(c.bytes), c.words);
}

TEST(Midi1Bytes, WordsBackToBytesOrRefused) {
  struct Case {
    uint32_t word;
    bool valid;
    Bytes bytes;
  };
  const Case cases[] = {
      {0x20903C64, true, {0x90, 0x3C, 0x64}},
      {0x20BF7800, true, {0xBF, 0x78, 0x00}},
      {0x20C50500, true, {0xC5, 0x05}},  // program change takes one data byte
      {0x20D17F00, true, {0xD1, 0x7F}},
      {0x10F80000, true, {0xF8}},
      {0x10FC0000, true, {0xFC}},
      {0x10F20102, true, {0xF2, 0x01, 0x02}},  // song position
      {0x10F0000, false, {}},                  // type 0
      {0x10F00000, false, {}},                 // SysEx start is no single message
      {0x10F70000, false, {}},
      {0x20450102, false, {}},  // data byte as status
      {0x2090803C, false, {}},  // status byte as data
      {0x20F80000, false, {}},  // real time in a channel word
      {0x40903C64, false, {}},  // MIDI 2.0 channel voice
  };
  for (const auto& c : cases) {
    Bytes bytes;
    // A refused word must also leave bytes empty, so the result and the output are both compared;
    // the word in the message tells which row failed.
    EXPECT_EQ(appendMidi1Bytes(c.word, bytes), c.valid) << std::hex << c.word;
    EXPECT_EQ(bytes, c.bytes) << std::hex << c.word;
  }
}

class MidiInit : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetDaemonState();
    midi = std::make_shared<RecordingMidiSystem>();
    // midiOut is global, so each test installs a fresh recorder after the reset and keeps its own
    // shared pointer to steer and read it.
    midiOut.midi = midi;
  }
  std::shared_ptr<RecordingMidiSystem> midi;
  testing_support::LogCapture log;
};

TEST_F(MidiInit, CreatesTheClientAndTheSourceSilently) {
  ASSERT_TRUE(midiInit());
  EXPECT_EQ(midi->askedClientName(), "ZembraD-Serial");
  EXPECT_EQ(midi->sourceName(), "ZembraD");
  EXPECT_NE(midiOut.client, 0u);
  EXPECT_NE(midiOut.source, 0u);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(MidiInit, ReportsWhatFailed) {
  midi->clientStatus = midiNoServer;
  EXPECT_FALSE(midiInit());
  // With the client accepted, the second call gets as far as the source, so each call logs one
  // failed step with its status.
  midi->clientStatus = midiOk;
  midi->sourceStatus = midiSourceFailed;
  EXPECT_FALSE(midiInit());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"MIDIClientCreate 失败：-1",
                                                   "MIDISourceCreateWithProtocol 失败：-3"}));
  EXPECT_EQ(midiOut.source, 0u);
}

TEST_F(InterpreterTest, OnlyTheFirstThreeRefusedSendsAreLogged) {
  midi->sendStatus = midiBufferFull;
  for (int i = 0; i < 6; ++i) midi::send({0x90, 0x3C, 0x64});
  midi->sendStatus = midiOk;
  midi::send({0xF8});
  int64_t failures = 0;
  // Read inside the send queue's sync, so no other job of that queue changes the count meanwhile.
  midiOut.sendQueue->sync([&] { failures = midiOut.sendFailures; });
  EXPECT_EQ(failures, 6);
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, "MIDIReceivedEventList 失败 -5"));
  EXPECT_EQ(midi->messages(), std::vector<Bytes>{{0xF8}});  // later sends go out as usual
}

TEST_F(InterpreterTest, EachMessageIsOneEventListHandedOverBeforeSendReturns) {
  midi::send({0x90, 0x3C, 0x64});
  ASSERT_EQ(midi->count(), 1u);  // no waiting: send returns after the hand-over
  midi::send({0xFA});
  const auto received = midi->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].words, Words{0x20903C64});
  EXPECT_EQ(received[1].words, Words{0x10FA0000});
}

}  // namespace

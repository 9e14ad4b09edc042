// The wave player and its registry against a scripted device: the ring, the loop, stopping, failures and what
// is left behind.
#include "sound/WavePlayer.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FakeWaveDevice.h"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The allocator players get here: it counts the blocks they hold and can refuse one request.
std::atomic<long> liveBlocks{0};
std::atomic<long> requests{0};
std::atomic<long> refusedRequest{0};  // the request (counting from 1) that fails; 0 for none

void* CountingAllocate(std::size_t bytes) noexcept {
    if (++requests == refusedRequest.load()) {
        return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block != nullptr) {
        ++liveBlocks;
    }
    return block;
}

void CountingRelease(void* block) noexcept {
    if (block != nullptr) {
        --liveBlocks;
        std::free(block);
    }
}

// The handles the process holds. Wine answers GetProcessHandleCount with 0, so there the small handle values
// it hands out are tried one by one.
DWORD HandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return count;
    }
    for (ULONG_PTR value = 4; value < 0x1000; value += 4) {
        DWORD flags;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

std::size_t ThreadCount() {
    std::size_t count = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        Sleep(2);
    }
    return true;
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out.append(line).append("; ");
    }
    return out;
}

// The buffers of one pass over `dataBytes` of samples, from writes[first] on: the data in order from its
// first byte, every buffer full but the last. Returns the index after the pass.
std::size_t ExpectPass(const std::vector<fake::Write>& writes, std::size_t first, std::uint32_t dataBytes) {
    std::size_t at = first;
    for (std::uint32_t offset = 0; offset < dataBytes; offset += kWaveBufferSize, ++at) {
        const std::uint32_t length = std::min<std::uint32_t>(dataBytes - offset, kWaveBufferSize);
        if (at >= writes.size()) {
            ADD_FAILURE() << "the pass from write " << first << " ends early at write " << at;
            return at;
        }
        const fake::Write& w = writes[at];
        if (w.offset != offset || w.length != length || !w.countsOn) {
            ADD_FAILURE() << "write " << at << ": offset " << w.offset << " length " << w.length << " countsOn "
                          << w.countsOn << "; expected offset " << offset << " length " << length;
            return at + 1;
        }
    }
    return at;
}

// Follows what a looping player handed over, from writes[0] on, through `dataBytes` of samples played over
// and over: every buffer full, its frames the ones after those before it, and after the data's last frame
// straight its first. A buffer of silence holds frame 0 over and over, which does not follow. Returns how
// many times the writes ran from the end of the data into its beginning.
std::size_t ExpectLoopedStream(const std::vector<fake::Write>& writes, std::uint32_t dataBytes) {
    std::uint32_t due = 0;
    std::size_t seams = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const fake::Write& w = writes[i];
        if (w.length != kWaveBufferSize) {
            ADD_FAILURE() << "write " << i << " holds " << w.length << " bytes, not a full buffer";
            return seams;
        }
        for (const fake::Run& run : w.runs) {
            if (run.offset != due || run.offset + run.length > dataBytes) {
                ADD_FAILURE() << "write " << i << ": " << run.length << " bytes from byte " << run.offset
                              << " where byte " << due << " was due";
                return seams;
            }
            due = run.offset + run.length;
            if (due == dataBytes) {
                due = 0;
                ++seams;
            }
        }
    }
    return seams;
}

// The calls of a player that wrote `writes` buffers, then unprepared them: after a stop (pause and reset
// first) when `stopped`, or at the end of a single pass.
std::string ExpectedCalls(std::size_t writes, bool stopped) {
    std::string calls = "o";
    calls.append(Repeat("pw", writes));
    if (stopped) {
        calls.append("zr");
    }
    calls.append(Repeat("u", std::min<std::size_t>(writes, kWaveBufferCount)));
    calls.append("c");
    return calls;
}

class WavePlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Use({});
        // GoogleTest keeps a handle of each thread that first uses a trace: take it before counting.
        { SCOPED_TRACE("counting handles"); }
        handles_ = HandleCount();
    }

    void TearDown() override {
        players_.reset();
        fake::Reset();
    }

    // A fresh registry, after the last one has stopped and freed its players, on devices of `script`. The
    // counting frames are positions, not sound: they fade only where a test asks for it.
    void Use(const fake::Script& script, DWORD stallTimeoutMs = 20000, WaveDeviceFactory factory = fake::MakeDevice,
             DWORD rampMs = 0) {
        players_.reset();
        fake::Reset(script);
        requests = 0;
        refusedRequest = 0;
        players_.emplace(WavePlayerSetup{factory, stallTimeoutMs, CountingAllocate, CountingRelease, rampMs});
    }

    WavePlayerRegistry& Players() { return *players_; }

    static std::shared_ptr<fake::Record> Device(std::size_t index = 0) {
        const auto devices = fake::Devices();
        return index < devices.size() ? devices[index] : nullptr;
    }

    bool Play(std::uint32_t dataBytes, bool loop) {
        const std::vector<std::uint8_t> file = fake::CountingWave(dataBytes);
        return Players().Play(file.data(), static_cast<std::uint32_t>(file.size()), loop);
    }

    // For players that end by themselves: the registry frees them when asked after their threads ended.
    bool PlayersEnded() {
        return Eventually([this] { return Players().Running() == 0 && liveBlocks == 0; });
    }

    // No player is left: none registered, no memory or handle held (but `ownHandles` of the test's), every
    // device closed or never opened, and no device saw a call it would refuse.
    void ExpectNothingLeft(DWORD ownHandles = 0) {
        EXPECT_EQ(Players().Running(), 0u);
        EXPECT_EQ(liveBlocks, 0);
        EXPECT_EQ(HandleCount(), handles_ + ownHandles);
        for (const auto& device : fake::Devices()) {
            EXPECT_FALSE(device->Open());
            EXPECT_EQ(Joined(device->Faults()), "");
        }
    }

  private:
    std::optional<WavePlayerRegistry> players_;
    DWORD handles_ = 0;
};

TEST_F(WavePlayerTest, ShippedSoundIs381FullBuffersAndOneOf4320OnceAndRunsStraightIntoItsFirstByteLooped) {
    constexpr std::uint32_t kShippedData = 5'856'480;
    Use({.playMs = 0});
    ASSERT_TRUE(Play(kShippedData, false));
    ASSERT_TRUE(Device()->WaitUntilClosed(30s));
    EXPECT_EQ(ExpectPass(Device()->Writes(), 0, kShippedData), 382u);
    EXPECT_EQ(Device()->Writes().size(), 382u);
    EXPECT_EQ(Device()->Writes()[381].length, 4320u);
    std::string calls = "o";
    calls.append(Repeat("pw", 20)).append(Repeat("upw", 362)).append(Repeat("u", 20)).append("c");
    EXPECT_EQ(Device()->Calls(), calls);
    ASSERT_TRUE(PlayersEnded());

    // Looped, two passes and the start of a third, played at once.
    Use({.playMs = 0, .playLimit = 800});
    {
        std::vector<std::uint8_t> file = fake::CountingWave(kShippedData);
        ASSERT_TRUE(Players().Play(file.data(), static_cast<std::uint32_t>(file.size()), true));
        // The player keeps a copy: what the caller does with its bytes afterwards does not reach it.
        std::fill(file.begin(), file.end(), 0xEE);
    }
    const auto device = Device();
    ASSERT_TRUE(device->WaitForWrites(820, 30s));
    Players().StopAll(true);
    const std::vector<fake::Write> writes = device->Writes();
    EXPECT_EQ(ExpectLoopedStream(writes, kShippedData), 2u);
    // The buffer with the pass's last 4,320 bytes is topped up with the first 11,040 of the next.
    ASSERT_EQ(writes[381].runs.size(), 2u);
    EXPECT_EQ(writes[381].runs[0].offset, kShippedData - 4320);
    EXPECT_EQ(writes[381].runs[1].offset, 0u);
    EXPECT_EQ(writes[381].runs[1].length, 11040u);
    ExpectNothingLeft();
}

TEST_F(WavePlayerTest, LoopHandsOverTheLastBytesThenTheFirstWithoutWaitingForTheRingToDrain) {
    struct Case {
        const char* name;
        std::uint32_t dataBytes;
        std::uint32_t played;  // the whole frames of it
    };
    const Case cases[] = {
        {"the seam inside a buffer", 23 * kWaveBufferSize + 1000, 23 * kWaveBufferSize + 1000},
        {"the seam at the end of a buffer", 24 * kWaveBufferSize, 24 * kWaveBufferSize},
        {"a sound shorter than a buffer", 1000, 1000},
        // Looping from within the last frame would put the channels out of step for every later pass.
        {"half a frame after the last whole one", 3 * kWaveBufferSize + 1002, 3 * kWaveBufferSize + 1000},
    };
    constexpr std::size_t kWrites = 60;  // past two seams of the longest sound
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use({});
        ASSERT_TRUE(Play(c.dataBytes, true));
        const auto device = Device();
        ASSERT_TRUE(device->WaitForWrites(20));
        // The device gives back one buffer at a time; the player refills it at once, while the device
        // still holds the 19 others, also when the buffer holds a seam.
        for (std::size_t i = 21; i <= kWrites; ++i) {
            device->GiveBack(1);
            ASSERT_TRUE(device->WaitForWrites(i)) << "no write " << i << " after a buffer came back";
        }
        Players().StopAll(true);
        const std::vector<fake::Write> writes = device->Writes();
        ASSERT_EQ(writes.size(), kWrites);
        for (std::size_t i = 20; i < kWrites; ++i) {
            EXPECT_EQ(writes[i].queuedBefore, 19u) << "write " << i;
        }
        EXPECT_GE(ExpectLoopedStream(writes, c.played), 2u);
        ExpectNothingLeft();
    }
}

TEST_F(WavePlayerTest, RingRefillsCompletelyWhenTheDeviceGivesEverythingBackAtOnce) {
    // Twenty returns in a row wake the feeder once or a few times; it refills every buffer that came back.
    constexpr std::uint32_t kData = 29 * kWaveBufferSize + 1000;
    ASSERT_TRUE(Play(kData, true));
    const auto device = Device();
    for (std::size_t round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(device->WaitForWrites(round * 20));
        device->GiveBack(SIZE_MAX);
    }
    ASSERT_TRUE(device->WaitForWrites(6 * 20));
    Players().StopAll(true);

    const std::vector<fake::Write> writes = device->Writes();
    ASSERT_EQ(writes.size(), 6u * 20);
    for (std::size_t round = 1; round < 6; ++round) {
        EXPECT_EQ(writes[round * 20].queuedBefore, 0u);
        EXPECT_EQ(writes[round * 20].header, writes[0].header) << "the ring is refilled in its own order";
    }
    EXPECT_GE(ExpectLoopedStream(writes, kData), 4u);
    ExpectNothingLeft();
}

TEST_F(WavePlayerTest, StopSilencesTheDeviceAtOnceAndReleasesEverything) {
    // The feeder is held inside its 21st write while five more buffers come back and the stop is asked
    // for: the stop must win over the buffers waiting to be refilled.
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Use({.writeGate = gate, .gatedWrite = 21});
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    const auto device = Device();
    ASSERT_TRUE(device->WaitForWrites(20));
    device->GiveBack(1);
    ASSERT_TRUE(device->WaitForWrites(21));
    device->GiveBack(5);

    const auto asked = Clock::now();
    Players().StopAll(false);
    SetEvent(gate);
    ASSERT_TRUE(device->WaitUntilClosed());
    // Far below the stall timeout of 20 s: the stop event ended the player, not the timeout.
    EXPECT_LT(Clock::now() - asked, 5s);
    EXPECT_EQ(device->Writes().size(), 21u);
    std::string calls = "o";
    calls.append(Repeat("pw", 20)).append("upw").append("zr").append(Repeat("u", 20)).append("c");
    EXPECT_EQ(device->Calls(), calls);
    ASSERT_TRUE(PlayersEnded());
    ExpectNothingLeft(1);
    CloseHandle(gate);
}

// A sound starts by fading in from silence and a stop fades it out into silence before the device is
// reset, so that nothing the device plays steps further in one sample than the sound itself; where the
// device cannot tell where it is playing, the stop still silences it at once.
TEST_F(WavePlayerTest, StartFadesInAndStopFadesOutWhereTheDeviceTellsWhereItIs) {
    // A loud 441 Hz tone, starting and looping at its peak: cut anywhere, or begun, it would click.
    constexpr std::uint32_t kFrames = 44100;
    constexpr double kAmplitude = 20000.0;
    std::vector<std::uint8_t> file = fake::CountingWave(kFrames * 4);
    const std::size_t data = file.size() - kFrames * 4;
    int ownStep = 0;
    std::int16_t last = 0;
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
        const auto sample =
            static_cast<std::int16_t>(std::lround(kAmplitude * std::cos(2 * 3.14159265358979 * frame / 100)));
        std::memcpy(&file[data + 4 * frame], &sample, 2);
        std::memcpy(&file[data + 4 * frame + 2], &sample, 2);
        ownStep = std::max(ownStep, frame == 0 ? 0 : std::abs(sample - last));
        last = sample;
    }
    for (const bool tellsPosition : {true, false}) {
        SCOPED_TRACE(tellsPosition ? "the device tells its position" : "the device cannot tell its position");
        Use({.playMs = 3, .tellsPosition = tellsPosition}, 20000, fake::MakeDevice, kWaveRampMs);
        ASSERT_TRUE(Players().Play(file.data(), static_cast<std::uint32_t>(file.size()), true));
        const auto device = Device();
        ASSERT_TRUE(Eventually([&] { return device->Heard().size() >= 3 * kWaveBufferSize; }));
        Players().StopAll(true);
        const std::vector<std::uint8_t> heard = device->Heard();
        ASSERT_GE(heard.size(), 3 * kWaveBufferSize);
        std::vector<std::int16_t> samples(heard.size() / 2);
        std::memcpy(samples.data(), heard.data(), samples.size() * 2);
        int largest = std::abs(samples[0]);  // from the silence before the start
        for (std::size_t i = 2; i < samples.size(); ++i) {
            largest = std::max(largest, std::abs(samples[i] - samples[i - 2]));
        }
        if (tellsPosition) {
            EXPECT_LE(largest, ownStep);
            EXPECT_EQ(samples.back(), 0) << "the device was reset before it had played the fade";
        } else {
            EXPECT_GT(std::abs(samples.back()) + largest, ownStep) << "no position, yet the sound faded";
        }
        ASSERT_TRUE(PlayersEnded());
    }
}

TEST_F(WavePlayerTest, StopsByItselfWhenNoBufferComesBackWithinTheStallTimeout) {
    EXPECT_EQ(WavePlayerSetup{}.stallTimeoutMs, 8888u);
    // A sound of five buffers: looped it fills the whole ring, played once five buffers of it.
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "looped" : "once");
        Use({}, 300);
        ASSERT_TRUE(Play(5 * kWaveBufferSize, loop));
        const auto device = Device();
        ASSERT_TRUE(device->WaitUntilClosed());
        EXPECT_EQ(device->Calls(), ExpectedCalls(loop ? 20 : 5, true));
        EXPECT_GE(device->PauseTime() - device->LastWriteTime(), 290ms);
        ASSERT_TRUE(PlayersEnded());
        ExpectNothingLeft();
    }
}

TEST_F(WavePlayerTest, PlayOnceEndsWithoutPauseOrResetThoughBuffersComeBackSlowly) {
    // Each buffer takes 60 ms, 480 ms in all: more than the stall timeout, which only counts from the
    // last returned buffer.
    constexpr std::uint32_t kData = 7 * kWaveBufferSize + 4320;
    Use({.playMs = 60}, 250);
    const auto started = Clock::now();
    ASSERT_TRUE(Play(kData, false));
    const auto device = Device();
    ASSERT_TRUE(device->WaitUntilClosed());
    EXPECT_GT(Clock::now() - started, 250ms);
    EXPECT_EQ(device->Calls(), ExpectedCalls(8, false));
    EXPECT_EQ(ExpectPass(device->Writes(), 0, kData), 8u);
    // The player does not free itself: its three blocks stay until the registry is next asked.
    EXPECT_EQ(liveBlocks, 3);
    ASSERT_TRUE(PlayersEnded());
    ExpectNothingLeft();
}

TEST_F(WavePlayerTest, FailedStartLeavesNothingBehind) {
    const std::vector<std::uint8_t> notWave(100, 'x');
    const WaveDeviceFactory noDeviceObject = []() noexcept -> std::unique_ptr<WaveDevice> { return nullptr; };
    struct Case {
        const char* name;
        fake::Script script;
        bool wave = true;
        WaveDeviceFactory factory = fake::MakeDevice;
        long refusedRequest = 0;
        const char* calls = nullptr;  // of the one device made, if one was
        std::uint32_t dataBytes = 3 * kWaveBufferSize;
    };
    const Case cases[] = {
        {"not a wave file", {}, false},
        {"less than one whole frame of samples", {}, true, fake::MakeDevice, 0, nullptr, 2},
        {"no memory for the player", {}, true, fake::MakeDevice, 1},
        {"no memory for the sample copy", {}, true, fake::MakeDevice, 2},
        {"no memory for the buffers", {}, true, fake::MakeDevice, 3},
        {"no device object", {}, true, noDeviceObject},
        {"no wave output device", {.devices = 0}, true, fake::MakeDevice, 0, ""},
        {"the device refuses the format", {.openResult = WAVERR_BADFORMAT}, true, fake::MakeDevice, 0, "o"},
    };
    const std::size_t threads = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.script, 20000, c.factory);
        refusedRequest = c.refusedRequest;
        const std::vector<std::uint8_t> file = c.wave ? fake::CountingWave(c.dataBytes) : notWave;
        EXPECT_FALSE(Players().Play(file.data(), static_cast<std::uint32_t>(file.size()), true));
        ExpectNothingLeft();
        EXPECT_EQ(ThreadCount(), threads);
        const auto devices = fake::Devices();
        if (c.calls == nullptr) {
            EXPECT_TRUE(devices.empty());
        } else {
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(devices[0]->Calls(), c.calls);
        }
    }
}

TEST_F(WavePlayerTest, StopAllWavesWaitsForThePlayersToEndOnlyWhenAskedTo) {
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Without waiting: back at once, while the player still hangs in closing the device.
    Use({.closeGate = gate});
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    ASSERT_TRUE(Device()->WaitForWrites(20));
    std::atomic<bool> returned{false};
    fake::Thread watchdog([&] {
        // Lets a wrongly waiting StopAll(false) finish, so that the test fails instead of hanging.
        Eventually([&] { return returned.load(); }, 5s);
        SetEvent(gate);
    });
    Players().StopAll(false);
    returned = true;
    EXPECT_FALSE(Device()->Closed());
    watchdog.Join();
    ASSERT_TRUE(PlayersEnded());
    ExpectNothingLeft(1);

    // Waiting: back only after the player has closed the device and freed everything.
    ResetEvent(gate);
    Use({.closeGate = gate});
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    ASSERT_TRUE(Device()->WaitForWrites(20));
    fake::Thread opener([&] {
        Sleep(200);
        SetEvent(gate);
    });
    Players().StopAll(true);
    EXPECT_TRUE(Device()->Closed());
    opener.Join();
    ExpectNothingLeft(1);
    CloseHandle(gate);
}

TEST_F(WavePlayerTest, WhileOneThreadWaitsForTheStopOthersAreNotHeldUp) {
    // As after a fatal error on a sound thread: that thread stops the sounds without waiting while the
    // window's thread may be waiting for them. Waiting under the registry's lock would hold it up.
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Use({.closeGate = gate});
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    const auto device = Device();
    ASSERT_TRUE(device->WaitForWrites(20));
    std::atomic<bool> waited{false};
    fake::Thread waiter([&] {
        Players().StopAll(true);
        waited = true;
    });
    ASSERT_TRUE(Eventually([&] { return device->Calls().find("zr") != std::string::npos; }));
    std::atomic<bool> returned{false};
    fake::Thread watchdog([&] {
        // Lets a wrongly held-up call finish, so that the test fails instead of hanging.
        Eventually([&] { return returned.load(); }, 5s);
        SetEvent(gate);
    });
    const auto asked = Clock::now();
    Players().StopAll(false);
    EXPECT_EQ(Players().Running(), 0u);  // the waited-for player has left the registry
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    EXPECT_FALSE(waited);
    returned = true;
    EXPECT_LT(Clock::now() - asked, 2s);
    watchdog.Join();
    waiter.Join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(device->Closed());
    Players().StopAll(true);
    ExpectNothingLeft(1);
    CloseHandle(gate);
}

TEST_F(WavePlayerTest, EndingTheRegistryStopsItsPlayersAndWaitsForThem) {
    // As at the program's end: the players hang in closing their devices for a while, and the registry's
    // end waits for both.
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Use({.closeGate = gate});
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    ASSERT_TRUE(Play(3 * kWaveBufferSize, false));
    const auto looped = Device(0);
    const auto once = Device(1);
    ASSERT_TRUE(looped->WaitForWrites(20));
    fake::Thread opener([&] {
        Sleep(200);
        SetEvent(gate);
    });
    Use({});
    EXPECT_TRUE(looped->Closed());
    EXPECT_TRUE(once->Closed());
    EXPECT_EQ(liveBlocks, 0);
    opener.Join();
    ExpectNothingLeft(1);
    CloseHandle(gate);
}

TEST_F(WavePlayerTest, AnotherRegistrysStopReachesOnlyItsOwnPlayers) {
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    ASSERT_TRUE(Device(0)->WaitForWrites(20));
    {
        WavePlayerRegistry other({fake::MakeDevice, 20000, CountingAllocate, CountingRelease});
        const std::vector<std::uint8_t> file = fake::CountingWave(40 * kWaveBufferSize);
        ASSERT_TRUE(other.Play(file.data(), static_cast<std::uint32_t>(file.size()), true));
        ASSERT_TRUE(Device(1)->WaitForWrites(20));
        other.StopAll(true);
        EXPECT_TRUE(Device(1)->Closed());
        EXPECT_EQ(other.Running(), 0u);
    }
    EXPECT_FALSE(Device(0)->Closed());
    EXPECT_EQ(Players().Running(), 1u);
    Players().StopAll(true);
    EXPECT_EQ(Device(0)->Calls(), ExpectedCalls(20, true));
    ExpectNothingLeft();
}

TEST_F(WavePlayerTest, SeveralPlayersRunSideBySideAndAllStop) {
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    ASSERT_TRUE(Play(40 * kWaveBufferSize, true));
    fake::UseScript({.playMs = 0});
    ASSERT_TRUE(Play(3 * kWaveBufferSize, false));
    ASSERT_TRUE(Device(2)->WaitUntilClosed());
    // The third one has ended by itself and freed its three blocks; the others hold theirs.
    ASSERT_TRUE(Eventually([this] { return Players().Running() == 2 && liveBlocks == 6; }));
    ASSERT_TRUE(Device(0)->WaitForWrites(20));
    ASSERT_TRUE(Device(1)->WaitForWrites(20));

    Players().StopAll(true);
    EXPECT_EQ(Device(0)->Calls(), ExpectedCalls(20, true));
    EXPECT_EQ(Device(1)->Calls(), ExpectedCalls(20, true));
    // With nothing playing, stopping does nothing.
    Players().StopAll(true);
    Players().StopAll(false);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace lumo

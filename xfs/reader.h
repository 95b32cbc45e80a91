// One reader behind one CardReader service: its connection through the
// public q8api, the queue of commands from every client, run one at a time
// in arrival order on a thread of its own, and the poll that learns the
// reader's state and turns its changes into events.
#pragma once

#include "xfs/protocol.h"

#include <q8api.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace q8xfs {

struct ReaderConfig {
    std::string name;  // the service's path: /xfs4iot/v1.0/NAME
    int32_t port = 0;  // a q8api port number
    uint32_t baud = 115200;
};

// Where the service's messages go.  `client` 0 sends to every client of
// this reader's service; `done` is the request ID a completion ends (0 for
// other messages), so that the caller may reuse it.
using SendFn = std::function<void(uint64_t client, int64_t done, std::string text)>;

class Reader {
public:
    struct Outcome;  // a command's completion code, error code and description

    Reader(ReaderConfig config, std::chrono::milliseconds poll, std::size_t max_queue, SendFn send);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Start();
    // Waits until the first poll has told the reader's state, at most
    // `limit`: the first Common.Status then answers with it.
    void WaitFirstPoll(std::chrono::milliseconds limit);
    void Stop();
    const ReaderConfig& config() const { return config_; }
    std::size_t max_queue() const { return max_queue_; }

    // Queues a command for the reader, taking it; false, leaving it with
    // the caller, when the queue is full.
    bool Submit(uint64_t client, Command&& command);
    // Ends the client's queued or waiting commands (all of them when `ids`
    // is empty) with canceled.
    void Cancel(uint64_t client, const std::vector<int64_t>& ids);
    // Forgets a client that went away: its queued commands are dropped, a
    // waiting one is ended, and nothing more is sent to it.
    void DropClient(uint64_t client);

    // How long a thread looks for work without sleeping: the reader's
    // after a command, for the next; the network thread's after queuing a
    // command, for its completion, and after a completion, for the
    // client's next command.
    static constexpr std::chrono::microseconds kSpin{500};
    // Commands queued so far.
    uint64_t submitted() const { return submitted_; }

    // Answers that need no transaction: built from what the last poll saw.
    boost::json::object StatusPayload();
    boost::json::object CapabilitiesPayload();
    boost::json::object StoragePayload();

private:
    struct Job {
        uint64_t client;
        Command command;
        std::chrono::steady_clock::time_point deadline;  // max(): none
    };
    enum class Chip { None, ContactCpu, TypeA, TypeB, Memory };
    // What the service last knew of the reader.
    struct State {
        const char* device = "starting";
        const char* media = "unknown";
        const char* chip_power = "unknown";
        int retained = 0;
        bool bin_used = false;
    };

    void Run();
    // Waits briefly, without sleeping, for a command after the last one.
    void AwaitNext();
    bool Connected();
    void Poll();
    // One status transaction; updates the state and sends the events its
    // change brings.  The result of Q8_GetCRStatus.
    Q8_RESULT Refresh(ReaderStatus* out = nullptr);
    void Publish(const State& before, const State& after);
    void SendStorageChanged();
    void Complete(const Job& job, const Outcome& o, boost::json::object payload);
    void CompleteLocked(const Job& job, const char* code);
    void SweepQueue();  // with mu_ held
    bool Interrupted(const Job& job, const char** code);
    State Snapshot();
    void SetChip(Chip chip, bool powered);

    void ReadRawData(const Job& job);
    void Move(const Job& job);
    void Reset(const Job& job);
    void ChipIo(const Job& job);
    void ChipPower(const Job& job);
    Outcome WaitForCard(const Job& job);
    Outcome ReadChip(const Job& job, bool want_chip, bool want_memory, boost::json::object& out);

    ReaderConfig config_;
    std::chrono::milliseconds poll_;
    std::size_t max_queue_;
    SendFn send_;
    Q8_HANDLE handle_ = nullptr;
    Q8_RESULT connect_result_ = Q8_OK;  // why handle_ is null
    std::chrono::steady_clock::time_point next_connect_{};

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    struct Running {
        uint64_t client;
        int64_t request_id;
    };
    std::optional<Running> current_;  // the command running, for Cancel
    bool cancel_current_ = false;
    bool drop_current_ = false;
    bool stop_ = false;
    bool polled_ = false;
    State state_;
    uint8_t last_st0_ = 0;
    Chip chip_ = Chip::None;
    bool chip_powered_ = false;
    bool rf_side_ = false;  // the chip last reached is the contactless one
    uint8_t transmit_code_ = '3';
    std::atomic<uint64_t> submitted_{0};                // commands queued, ever
    std::chrono::steady_clock::time_point ended_at_{};  // the last command's end, for AwaitNext
    std::thread thread_;
};

}  // namespace q8xfs

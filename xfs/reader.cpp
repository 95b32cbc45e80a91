// The reader's thread: commands in arrival order, the poll in between, and
// the mapping of library results to XFS4IoT completion and error codes.
#include "xfs/reader.h"

#include <q8api_results.h>

#include <cstdio>

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace q8xfs {

// Both pointers hold string literals, so an Outcome owns only its description and can be copied or
// returned freely. A default-built one means success.
struct Reader::Outcome {
    const char* code = "success";
    const char* error = nullptr;  // the command's errorCode, when it has one
    std::string description;
    // Testing one letter is enough because "success" is the only code set here that starts with
    // 's'. A new code starting with 's' would be taken for success.
    bool ok() const { return code[0] == 's'; }
};

namespace {

// The identifier of the capture bin as a storage unit.
constexpr const char* kBinUnit = "unit1";

// Positions of the move command and modes of the initialise command, as the
// reader takes them.
constexpr uint32_t kToGate = '0', kToContact = '1', kToContactless = '2', kToBin = '3';
constexpr uint32_t kInitEject = '0', kInitCapture = '1', kInitKeep = '2';

std::string Describe(Q8_RESULT r) {
    const char* name = q8_result_name(r);
    const char* meaning = q8_result_meaning(r);
    char buf[256];
    // A result without a name is printed as its number, padded to four hex digits: 0x12 gives
    // "result 0x0012". snprintf cuts longer text to fit the buffer.
    if (name)
        std::snprintf(buf, sizeof buf, "%s: %s", name, meaning);
    else
        std::snprintf(buf, sizeof buf, "result 0x%04X", static_cast<unsigned>(r));
    return buf;
}

// The error codes a command's completion may carry.
enum Errors : unsigned {
    // Bits, so a caller can pass the set its command may report: a move to the bin passes kNoMedia
    // | kFull, which is 3. A refusal whose bit is absent falls through to hardwareError in Map.
    kNoMedia = 1,
    kFull = 2,           // Move
    kRetainBinFull = 4,  // Reset
    kInvalidData = 8,    // ChipIO, ChipPower
};

// A library result as a completion: what the application can act on.  The
// link failures mean the reader is not answering; the reader's refusals
// that mean "no card there" become the command's noMedia.
Reader::Outcome Map(Q8_RESULT r, unsigned errors) {
    Reader::Outcome o;
    if (r == Q8_OK) return o;
    o.description = Describe(r);
    // Captures o by reference, so the description filled in above travels with the command error.
    // It returns a copy of o, which Map hands straight back.
    auto command_error = [&](const char* e) {
        o.code = "commandErrorCode";
        o.error = e;
        return o;
    };
    switch (r) {
        case Q8_E_DEVICE_10:
        case Q8_E_DEVICE_60:
        case Q8_E_DEVICE_61:
            if (errors & kNoMedia) return command_error("noMedia");
            break;
        case Q8_E_DEVICE_13:
            // One device result serves two commands under different names, so the mask picks the
            // word: Move gets "full", Reset gets "retainBinFull".
            if (errors & kFull) return command_error("full");
            if (errors & kRetainBinFull) return command_error("retainBinFull");
            break;
        case Q8_E_DATA_TOO_LONG:
        case Q8_E_INVALID_PARAMETER: o.code = "invalidData"; return o;
        default:
            // Keeps the top hex digit of the low 16 bits, so 0x6A82 & 0xF000 is 0x6000 and becomes
            // invalidData, while 0x9000 goes on to hardwareError. The device results named in the
            // cases above are matched first and don't reach this test.
            if ((r & 0xF000u) == 0x6000u && (errors & kInvalidData))
                return command_error("invalidData");
            break;
    }
    o.code = "hardwareError";
    return o;
}

// An absent key and a value that is not a boolean both read as false, so optional request members
// need no check of their own.
bool Flag(const json::object& p, const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->value().is_bool() && it->value().get_bool();
}

std::string Text(const json::object& p, const char* key, const char* fallback) {
    auto it = p.find(key);
    if (it == p.end() || !it->value().is_string()) return fallback;
    return std::string(it->value().get_string());
}

// Null data leaves the "data" member out, while a non-null pointer with n equal to 0 still writes
// one from zero bytes. ReadChip relies on this for chips that activate without an answer.
json::object CardData(const char* status, const uint8_t* data = nullptr, std::size_t n = 0) {
    json::object o;
    o["status"] = status;
    if (data) o["data"] = Base64Encode(data, n);
    return o;
}

Reader::Outcome Refused(const char* code, const char* error, std::string why) {
    Reader::Outcome o;
    o.code = code;
    o.error = error;
    o.description = std::move(why);
    return o;
}

}  // namespace

Reader::Reader(ReaderConfig config, std::chrono::milliseconds poll, std::size_t max_queue,
               SendFn send)
    : config_(std::move(config)), poll_(poll), max_queue_(max_queue), send_(std::move(send)) {}

Reader::~Reader() { Stop(); }

// Call it once: assigning to a std::thread that is still joinable ends the process. Stop leaves
// stop_ set, so a stopped reader does not serve commands again.
void Reader::Start() {
    thread_ = std::thread([this] { Run(); });
}

// The order matters. The flag is set under the mutex so a thread about to sleep on cv_ cannot miss
// it, and the handle is closed after the join because the reader's thread uses it without a lock.
// A second call finds nothing left to join or close. Commands still queued get no completion.
void Reader::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (handle_) Q8_Disconnect(handle_);
    handle_ = nullptr;
}

bool Reader::Submit(uint64_t client, Command&& command) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Tested before the command is moved from, which is what leaves it intact for the caller
        // on false. The running command has already left the queue, so it does not count towards
        // the limit.
        if (queue_.size() >= max_queue_) return false;
        Clock::time_point deadline = Clock::time_point::max();
        // The clock starts when the command is queued, so time spent behind other commands counts
        // against its timeout. Zero or a negative timeout leaves max(), which no sweep reaches.
        if (command.timeout_ms > 0)
            deadline = Clock::now() + std::chrono::milliseconds(command.timeout_ms);
        queue_.push_back(Job{client, std::move(command), deadline});
        ++submitted_;
    }
    // Outside the lock: the woken thread then finds the mutex free rather
    // than blocking on it straight away.
    cv_.notify_all();
    return true;
}

// Holding mu_ throughout means a command is found either in the queue or in current_, since Run
// moves it from one to the other under the same lock.
void Reader::Cancel(uint64_t client, const std::vector<int64_t>& ids) {
    auto chosen = [&](uint64_t owner, int64_t request_id) {
        if (owner != client) return false;
        if (ids.empty()) return true;
        for (int64_t id : ids)
            if (id == request_id) return true;
        return false;
    };
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (chosen(it->client, it->command.request_id)) {
            // Completed before erase, which destroys the job. erase returns the next element, so
            // the loop must not advance as well.
            CompleteLocked(*it, "canceled");
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    // This only raises a flag. WaitForCard is what looks at it, through Interrupted; a command
    // already past that wait, or one such as Move that has none, runs on and completes with its
    // own result.
    if (current_ && chosen(current_->client, current_->request_id)) cancel_current_ = true;
    cv_.notify_all();
}

void Reader::DropClient(uint64_t client) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = queue_.begin(); it != queue_.end();)
        it = it->client == client ? queue_.erase(it) : it + 1;
    // The running job cannot be taken from the reader's thread, so it is marked instead. A card
    // wait then ends, and Complete discards whatever the command produced.
    if (current_ && current_->client == client) drop_current_ = true;
    cv_.notify_all();
}

// Called with mu_ held, so send_ runs under the lock. The mutex is not recursive: a send function
// that called back into Submit, Cancel or a payload method on the same thread would deadlock.
void Reader::CompleteLocked(const Job& job, const char* code) {
    send_(job.client, job.command.request_id, Completion(job.command, code, "", {}));
}

void Reader::Complete(const Job& job, const Outcome& o, json::object payload) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The lock covers just this test and is released before send_, unlike in CompleteLocked.
        // drop_current_ still belongs to this job because Run resets it when it takes the next
        // one.
        if (drop_current_) return;  // the client went away
    }
    if (o.error) payload["errorCode"] = o.error;
    send_(job.client, job.command.request_id,
          Completion(job.command, o.code, o.description, std::move(payload)));
}

// Ends queued commands whose deadline has passed. Run calls it before taking a job, so an expired
// command does not reach the reader, and Interrupted calls it so the queue keeps expiring during a
// long card wait.
void Reader::SweepQueue() {
    Clock::time_point now = Clock::now();
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->deadline <= now) {
            CompleteLocked(*it, "timeOut");
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

// Cancellation is tested before the deadline, so a command that is both canceled and late reports
// "canceled". A stop counts as cancellation too, letting the thread leave the card wait so that
// Stop can join it.
bool Reader::Interrupted(const Job& job, const char** code) {
    std::lock_guard<std::mutex> lock(mu_);
    SweepQueue();
    if (cancel_current_ || drop_current_ || stop_) {
        *code = "canceled";
        return true;
    }
    if (Clock::now() >= job.deadline) {
        *code = "timeOut";
        return true;
    }
    return false;
}

// Other threads read state_ through this copy. The reader's thread is the sole writer, so it may
// take a snapshot, work on it unlocked and store it back without losing a change made elsewhere.
Reader::State Reader::Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
}

// polled_ is set after the first poll whatever its result, so an unreachable reader also ends this
// wait. If the limit passes first, it returns without saying so and the state is still "starting".
void Reader::WaitFirstPoll(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [this] { return polled_; });
}

void Reader::Run() {
    Poll();
    {
        std::lock_guard<std::mutex> lock(mu_);
        polled_ = true;
    }
    cv_.notify_all();
    for (;;) {
        std::optional<Job> job;
        AwaitNext();
        {
            std::unique_lock<std::mutex> lock(mu_);
            // Wakes for a stop, for a command, or after poll_ with neither. The last case leaves
            // job empty and leads to the poll below.
            cv_.wait_for(lock, poll_, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            SweepQueue();
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                // Set in the same locked step as the pop, so Cancel and DropClient see no gap.
                // Clearing the flags here keeps a late cancel of the previous command from hitting
                // this one.
                current_ = Running{job->client, job->command.request_id};
                cancel_current_ = drop_current_ = false;
            }
        }
        if (!job) {
            Poll();
            continue;
        }
        const std::string& name = job->command.name;
        // May itself try to open the port, so a command arriving while the reader is offline can
        // bring it back. When the retry is not yet due, the answer carries the result of the last
        // attempt.
        if (!Connected()) {
            Complete(*job,
                     Refused("hardwareError", nullptr,
                             Describe(connect_result_) + " (the reader is not connected)"),
                     {});
        } else if (name == "CardReader.ReadRawData") {
            ReadRawData(*job);
        } else if (name == "CardReader.Move") {
            Move(*job);
        } else if (name == "CardReader.Reset") {
            Reset(*job);
        } else if (name == "CardReader.ChipIO") {
            ChipIo(*job);
        } else if (name == "CardReader.ChipPower") {
            ChipPower(*job);
        } else {
            Complete(*job, Refused("unsupportedCommand", nullptr, name + " is not supported"), {});
        }
        std::lock_guard<std::mutex> lock(mu_);
        current_.reset();
        ended_at_ = Clock::now();
    }
}

void Reader::AwaitNext() {
    // An application's commands come in runs (the APDUs of one card
    // session): for a moment after a command the next is looked for
    // without sleeping, since waking a sleeping thread costs tens of
    // microseconds.  Any other time the thread sleeps on cv_ as before.
    if (ended_at_ == Clock::time_point{}) return;
    uint64_t seen = submitted_;
    Clock::time_point until = ended_at_ + kSpin;
    // Cleared before the loop so each finished command buys at most one spin of kSpin. Submit
    // raises submitted_, which ends the loop early without taking the mutex.
    ended_at_ = {};
    while (submitted_ == seen && Clock::now() < until) std::this_thread::yield();
}

bool Reader::Connected() {
    if (handle_) return true;
    Clock::time_point now = Clock::now();
    // Limits how often the port is tried, because polls and commands both come through here and a
    // failing open would otherwise be repeated for each of them.
    if (now < next_connect_) return false;
    // The gap is at least one second: a poll of 200 ms gives 1 s, a poll of 3 s gives 3 s. It is
    // set before the attempt, so it runs from the attempt's start.
    next_connect_ = now + std::max<std::chrono::milliseconds>(poll_, std::chrono::seconds(1));
    Q8_RESULT r = Q8_Connect(config_.port, config_.baud, 0, &handle_);
    connect_result_ = r;
    if (r != Q8_OK) {
        handle_ = nullptr;
        // Starts from the current state so the bin's count and flag survive a lost connection.
        // Publish then reports just what differs, so repeated failures with the same result send
        // one event.
        State before = Snapshot();
        State after = before;
        after.device = r == Q8_E_PORT_UNAVAILABLE ? "noDevice" : "offline";
        after.media = after.chip_power = "unknown";
        {
            std::lock_guard<std::mutex> lock(mu_);
            state_ = after;
        }
        Publish(before, after);
        return false;
    }
    return true;
}

void Reader::Poll() { Refresh(); }

// The one place where a status reply becomes state and events. Commands call it first to learn
// where the card is and again at the end to publish what they changed. `out` is filled on Q8_OK
// alone, so callers test the result before reading it.
Q8_RESULT Reader::Refresh(ReaderStatus* out) {
    if (!Connected()) return Q8_E_INVALID_HANDLE;
    ReaderStatus st{};
    Q8_RESULT r = Q8_GetCRStatus(handle_, &st);
    if (r == Q8_E_COMM_FAILURE) {
        // The port itself failed (an adapter unplugged): open it afresh at
        // the next poll rather than asking a dead descriptor for ever.
        Q8_Disconnect(handle_);
        handle_ = nullptr;
        connect_result_ = r;
    }
    State before = Snapshot();
    State after = before;
    bool removed = false;
    bool bin_emptied = false;
    if (r == Q8_OK) {
        after.device = "online";
        after.media = st.st0 == '0' ? "notPresent" : st.st0 == '1' ? "entering" : "present";
        // Any position but '2' means no chip can be in use, so what was known of it is forgotten.
        // Otherwise ChipIo could address the next card as if it were already powered.
        if (st.st0 != '2') {
            chip_ = Chip::None;
            chip_powered_ = false;
        }
        after.chip_power = st.st0 != '2' ? "noCard" : chip_powered_ ? "online" : "poweredOff";
        // A removal is a step from '1' to '0' between two successful status replies. A change
        // straight from '2' to '0' is not reported as one.
        removed = last_st0_ == '1' && st.st0 == '0';
        last_st0_ = st.st0;
        // The count is cleared on the change from used to empty, not whenever st2 is 0. With three
        // cards counted and bin_used true, a reply with st2 at 0 sets retained to 0 and leads to a
        // storage event below.
        bin_emptied = before.bin_used && st.st2 == 0;
        after.bin_used = st.st2 != 0;
        if (bin_emptied) after.retained = 0;
        if (after.bin_used && after.retained == 0) after.retained = 1;  // at least the one seen
        if (out) *out = st;
    } else if (r == Q8_E_TIMEOUT || r == Q8_E_COMM_FAILURE || r == Q8_E_BAD_REPLY) {
        after.device = "offline";
        after.media = after.chip_power = "unknown";
        // Forgets the position, so a card that was at '1' before the link failed is not reported
        // as removed when the reader comes back with '0'. Results outside this group leave the
        // state as it was.
        last_st0_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        state_ = after;
    }
    Publish(before, after);
    if (removed) send_(0, 0, Event("CardReader.MediaRemovedEvent", 0, {}));
    // Catches changes made in this method. Move and Reset raise the count before calling Refresh,
    // so it is already in `before` and their own event is not repeated.
    if (after.retained != before.retained) SendStorageChanged();
    return r;
}

void Reader::Publish(const State& before, const State& after) {
    json::object common, reader;
    // Compared as string_view because the members are char pointers, and != on those would compare
    // addresses rather than text.
    if (std::string_view(before.device) != after.device) common["device"] = after.device;
    if (std::string_view(before.media) != after.media) reader["media"] = after.media;
    if (std::string_view(before.chip_power) != after.chip_power)
        reader["chipPower"] = after.chip_power;
    if (common.empty() && reader.empty()) return;
    json::object payload;
    if (!common.empty()) payload["common"] = std::move(common);
    if (!reader.empty()) payload["cardReader"] = std::move(reader);
    send_(0, 0, Event("Common.StatusChangedEvent", 0, std::move(payload)));
}

void Reader::SendStorageChanged() {
    json::object storage = StoragePayload();
    send_(0, 0, Event("Storage.StorageChangedEvent", 0, storage["storage"].as_object()));
}

void Reader::SetChip(Chip chip, bool powered) {
    State before = Snapshot();
    chip_ = chip;
    chip_powered_ = powered;
    State after = before;
    // Chip power is touched only while the last status had the card at '2'. Elsewhere the value
    // Refresh stored, such as "noCard", stands. last_st0_ and the chip fields need no lock, as
    // they stay on the reader's thread.
    if (last_st0_ == '2') after.chip_power = powered ? "online" : "poweredOff";
    {
        std::lock_guard<std::mutex> lock(mu_);
        state_ = after;
    }
    Publish(before, after);
}

json::object Reader::StatusPayload() {
    State s = Snapshot();
    json::object common;
    common["device"] = s.device;
    json::object reader;
    reader["media"] = s.media;
    reader["chipPower"] = s.chip_power;
    reader["chipModule"] = std::string_view(s.device) == "online" ? "ok" : "unknown";
    json::object payload;
    payload["common"] = std::move(common);
    payload["cardReader"] = std::move(reader);
    return payload;
}

json::object Reader::StoragePayload() {
    State s = Snapshot();
    json::object status;
    status["initialCount"] = 0;
    // Both counts come from retained, which is the service's own tally: it grows with captures,
    // drops to 0 when the bin is seen emptied, and is raised to 1 when the bin is in use but
    // nothing was counted.
    status["count"] = s.retained;
    status["retainCount"] = s.retained;
    status["replenishmentStatus"] = "ok";
    json::object caps;
    caps["type"] = "retain";
    caps["hardwareSensors"] = true;
    json::object card;
    card["capabilities"] = std::move(caps);
    card["status"] = std::move(status);
    json::object unit;
    unit["id"] = "BIN1";
    unit["positionName"] = "capture bin";
    unit["status"] = std::string_view(s.device) == "online" ? "ok" : "inoperative";
    unit["card"] = std::move(card);
    json::object storage;
    storage[kBinUnit] = std::move(unit);
    json::object payload;
    payload["storage"] = std::move(storage);
    return payload;
}

json::object Reader::CapabilitiesPayload() {
    auto versions = [](std::initializer_list<const char*> names) {
        json::object o;
        for (const char* n : names) {
            json::object v;
            v["versions"] = json::array{VersionOf(n)};
            o[n] = std::move(v);
        }
        return o;
    };
    auto iface = [&](const char* name, json::object commands, json::object events) {
        json::object o;
        o["name"] = name;
        o["commands"] = std::move(commands);
        o["events"] = std::move(events);
        // The limit Submit enforces on the queue, shared by every client. Nothing else in this
        // answer depends on the reader, so it can be built while the reader is offline.
        o["maximumRequests"] = static_cast<int64_t>(max_queue_);
        return o;
    };
    json::array interfaces;
    interfaces.push_back(iface("Common",
                               versions({"Common.Status", "Common.Capabilities", "Common.Cancel"}),
                               versions({"Common.StatusChangedEvent"})));
    interfaces.push_back(
        iface("CardReader",
              versions({"CardReader.ReadRawData", "CardReader.Move", "CardReader.Reset",
                        "CardReader.ChipIO", "CardReader.ChipPower"}),
              versions({"CardReader.InsertCardEvent", "CardReader.MediaInsertedEvent",
                        "CardReader.MediaRemovedEvent", "CardReader.MediaDetectedEvent"})));
    interfaces.push_back(iface("Storage", versions({"Storage.GetStorage"}),
                               versions({"Storage.StorageChangedEvent"})));

    json::object software;
    software["softwareName"] = "q8xfs";
    software["softwareVersion"] = Q8API_VERSION_STRING;
    json::object info;
    info["modelName"] = "Q8 motorized card reader";
    info["software"] = json::array{software};
    json::object common;
    common["serviceVersion"] = Q8API_VERSION_STRING;
    common["deviceInformation"] = json::array{info};

    json::object reader;
    reader["type"] = "motor";
    reader["readTracks"] = json::object{{"track1", false}, {"track2", false}, {"track3", false}};
    reader["writeTracks"] = json::object{{"track1", false}, {"track2", false}, {"track3", false}};
    reader["chipProtocols"] = json::object{
        {"chipT0", true},          {"chipT1", true},         {"chipProtocolNotRequired", true},
        {"chipTypeAPart3", false}, {"chipTypeAPart4", true}, {"chipTypeB", true},
        {"chipTypeNFC", false}};
    reader["securityType"] = "notSupported";
    reader["powerOnOption"] = "noAction";
    reader["powerOffOption"] = "noAction";
    reader["fluxSensorProgrammable"] = false;
    reader["readWriteAccessFromExit"] = false;
    reader["chipPower"] = json::object{{"cold", true}, {"warm", true}, {"off", true}};
    reader["memoryChipProtocols"] = json::object{{"siemens4442", true}, {"gpm896", false}};
    reader["positions"] = json::object{{"exit", true}, {"transport", true}};
    reader["cardTakenSensor"] = true;

    json::object payload;
    payload["interfaces"] = std::move(interfaces);
    payload["common"] = std::move(common);
    payload["cardReader"] = std::move(reader);
    return payload;
}

// ---- Commands --------------------------------------------------------------

Reader::Outcome Reader::WaitForCard(const Job& job) {
    ReaderStatus st{};
    Q8_RESULT r = Refresh(&st);
    if (r != Q8_OK) return Map(r, kNoMedia);
    // A card already at '2' is used at once, with no insertion events. One at '1' is not enough
    // and goes through the wait below.
    if (st.st0 == '2') return {};
    send_(job.client, 0, Event("CardReader.InsertCardEvent", job.command.request_id, {}));
    r = Q8_PermitInsertion(handle_);
    if (r != Q8_OK) return Map(r, kNoMedia);
    const char* interrupted = nullptr;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mu_);
            // A cancel, drop or stop wakes it at once; otherwise it wakes each poll_ to ask for
            // the status. A deadline is therefore noticed up to one poll_ late.
            cv_.wait_for(lock, poll_, [this] { return cancel_current_ || drop_current_ || stop_; });
        }
        if (Interrupted(job, &interrupted)) break;
        r = Refresh(&st);
        // A failed status is not an error here: the wait goes on, so a brief loss of the link does
        // not end the command. The deadline or a cancel still bounds it.
        if (r == Q8_OK && st.st0 == '2') break;
    }
    // Reached from both ways out of the loop, so insertion does not stay permitted after the
    // command. An interruption is reported ahead of a failure of this call.
    Q8_RESULT deny = Q8_DenieInsertion(handle_);
    if (interrupted) return Refused(interrupted, nullptr, "no card was inserted");
    if (deny != Q8_OK) return Map(deny, kNoMedia);
    send_(job.client, 0, Event("CardReader.MediaInsertedEvent", job.command.request_id, {}));
    return {};
}

Reader::Outcome Reader::ReadChip(const Job& /*job*/, bool want_chip, bool want_memory,
                                 json::object& out) {
    // 0xFF stands for no chip found. The contact side is tried first, then the contactless side,
    // then the contact side once more, so a card that answers neither ends up back at the
    // contacts.
    uint8_t type = 0xFF;
    Q8_RESULT r = Q8_DetectIccType(handle_, &type);
    bool contactless = false;
    if (r == Q8_OK && type == 0xFF) {
        r = Q8_MoveCard(handle_, kToContactless);
        if (r == Q8_OK) r = Q8_DetectRfcType(handle_, &type);
        contactless = true;
        if (r == Q8_OK && type == 0xFF) {
            r = Q8_MoveCard(handle_, kToContact);
            if (r == Q8_OK) r = Q8_DetectIccType(handle_, &type);
            contactless = false;
        }
    }
    if (r != Q8_OK) return Map(r, kNoMedia);
    // Recorded once detection has succeeded. Move uses it to pick the transport position and
    // ChipPower to pick the calls for the right side.
    rf_side_ = contactless;

    uint8_t answer[64];
    // In and out: the buffer's size before the call, the answer's length after it. It must be set
    // again before any further use as a size.
    uint32_t n = sizeof answer;
    bool cpu = false;
    Chip chip = Chip::Memory;
    const char* memory_protocol = nullptr;
    if (!contactless && type == 0x10) {
        uint8_t code = '3';
        r = Q8_CpuActivate(handle_, &code, answer, &n, 0);
        if (r == Q8_OK) transmit_code_ = code;
        cpu = true;
        chip = Chip::ContactCpu;
    } else if (!contactless && type == 0x20) {
        r = Q8_Sle4442Activate(handle_, answer, &n);
    } else if (!contactless && type == 0x21) {
        r = Q8_Sle4428Activate(handle_, answer, &n);
    } else if (!contactless && (type & 0xF0) == 0x30) {
        // The low four bits of the type go to the activation: 0x34 passes the test above and gives
        // 4. No answer comes back, so n is set to 0 and the card is reported "ok" with empty data.
        r = Q8_I2cActivate(handle_, type & 0x0Fu);
        n = 0;
    } else if (contactless && type != 0xFF) {
        r = Q8_RfcActivate(handle_, answer, &n, 0, 0);
        cpu = type == 0x10 || type == 0x20;
        chip = type == 0x10 ? Chip::TypeA : type == 0x20 ? Chip::TypeB : Chip::Memory;
        if (!cpu) memory_protocol = "chipTypeAPart3";
    } else {
        if (want_chip) out["chip"] = json::array{CardData("dataMissing")};
        if (want_memory) out["memoryChip"] = CardData("dataMissing");
        return Refused("commandErrorCode", "invalidMedia", "the card answers neither side");
    }
    if (r != Q8_OK) return Map(r, kNoMedia);
    // Done before checking whether the wanted kind was found, because the chip is powered either
    // way. A caller refused with invalidMedia can still go on to ChipIO if it is a CPU chip.
    SetChip(chip, true);
    bool got = false;
    if (want_chip) {
        out["chip"] = json::array{cpu ? CardData("ok", answer, n) : CardData("dataMissing")};
        got |= cpu;
    }
    if (want_memory) {
        json::object m = cpu ? CardData("dataMissing") : CardData("ok", answer, n);
        if (!cpu && memory_protocol) m["protocol"] = memory_protocol;
        out["memoryChip"] = std::move(m);
        got |= !cpu;
    }
    // One wanted source with data is enough. Asking for both on a CPU card gives "ok" for chip,
    // "dataMissing" for memoryChip, and success; asking for memoryChip alone on that card is
    // refused.
    if (!got)
        return Refused("commandErrorCode", "invalidMedia",
                       cpu ? "the card holds a CPU chip, no memory chip"
                           : "the card holds a memory chip, no CPU chip");
    return {};
}

void Reader::ReadRawData(const Job& job) {
    const json::object& p = job.command.payload;
    json::object out;
    // Sources this reader has no head for are reported, not refused.
    for (const char* key : {"track1", "track2", "track3", "security", "watermark", "track1Front",
                            "track1JIS", "track3JIS", "ddi"})
        if (Flag(p, key)) out[key] = CardData("dataSourceNotSupported");
    bool chip = Flag(p, "chip"), memory = Flag(p, "memoryChip");
    // With no chip source asked for, the command completes at once as a success and does not wait
    // for a card.
    if (!chip && !memory) {
        Complete(job, {}, std::move(out));
        return;
    }
    Outcome o = WaitForCard(job);
    if (o.ok()) o = ReadChip(job, chip, memory, out);
    // Publishes the card's position after the read. The outcome is already fixed, so a failure
    // here does not change the completion, and `out` is sent on failure too.
    Refresh();
    Complete(job, o, std::move(out));
}

void Reader::Move(const Job& job) {
    const json::object& p = job.command.payload;
    std::string from = Text(p, "from", ""), to = Text(p, "to", "exit");
    ReaderStatus st{};
    Q8_RESULT r = Refresh(&st);
    if (r != Q8_OK) return Complete(job, Map(r, kNoMedia), {});
    if (from.rfind("unit", 0) == 0)
        return Complete(job, Refused("invalidData", nullptr, from + " is a retain unit"), {});
    if (to.rfind("unit", 0) == 0 && to != kBinUnit)
        return Complete(job, Refused("invalidData", nullptr, "no storage unit " + to), {});
    // An empty `from` accepts a card at either position. A named one must match the status just
    // read: "exit" needs '1' and "transport" needs '2', so a card at '2' with from "exit" gets
    // noMedia.
    bool here = (from.empty() && st.st0 != '0') || (from == "exit" && st.st0 == '1') ||
                (from == "transport" && st.st0 == '2');
    if (!here)
        return Complete(
            job,
            Refused("commandErrorCode", "noMedia",
                    "no card at " + (from.empty() ? std::string("any position") : from)),
            {});
    Outcome o;
    if (to == "exit") {
        // A card already at the exit is left alone and the move succeeds without a command to the
        // reader.
        if (st.st0 != '1') o = Map(Q8_MoveCard(handle_, kToGate), kNoMedia);
    } else if (to == "transport") {
        // Returns the card to the side where its chip was last reached, so that chip can be
        // addressed again.
        o = Map(Q8_MoveCard(handle_, rf_side_ ? kToContactless : kToContact), kNoMedia);
    } else {
        o = Map(Q8_MoveCard(handle_, kToBin), kNoMedia | kFull);
        if (o.ok()) {
            // Locked because other threads copy state_ through Snapshot. The lock must end before
            // SendStorageChanged, which takes the same mutex.
            std::lock_guard<std::mutex> lock(mu_);
            ++state_.retained;
        }
        if (o.ok()) SendStorageChanged();
    }
    if (o.ok() && to != "transport") SetChip(Chip::None, false);
    Refresh();
    Complete(job, o, {});
}

void Reader::Reset(const Job& job) {
    const json::object& p = job.command.payload;
    std::string to = Text(p, "to", "auto"), unit = Text(p, "storageId", kBinUnit);
    if (unit != kBinUnit)
        return Complete(job, Refused("invalidData", nullptr, "no storage unit " + unit), {});
    ReaderStatus st{};
    Q8_RESULT r = Refresh(&st);
    if (r != Q8_OK) return Complete(job, Map(r, 0), {});
    // "auto" and any other value not named here eject the card.
    uint32_t mode = to == "retain"            ? kInitCapture
                    : to == "currentPosition" ? kInitKeep
                                              : kInitEject;
    Outcome o = Map(Q8_Initialize(handle_, mode, 0, nullptr, nullptr), kRetainBinFull);
    // Uses the status read before the initialise, since afterwards a captured card is no longer
    // visible. A reset to the bin with no card inside leaves the count unchanged.
    bool retained = o.ok() && mode == kInitCapture && st.st0 != '0';
    if (o.ok()) SetChip(Chip::None, false);
    if (retained) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++state_.retained;
        }
        SendStorageChanged();
    }
    ReaderStatus after{};
    // A captured card reads as '0' afterwards, so `retained` is what lets it be announced. With no
    // card before or after, no event is sent.
    if (Refresh(&after) == Q8_OK && o.ok() && (retained || after.st0 != '0')) {
        const char* where = retained ? kBinUnit : after.st0 == '1' ? "exit" : "transport";
        send_(0, 0, Event("CardReader.MediaDetectedEvent", 0, json::object{{"position", where}}));
    }
    Complete(job, o, {});
}

void Reader::ChipIo(const Job& job) {
    const json::object& p = job.command.payload;
    std::string proto = Text(p, "chipProtocol", "chipProtocolNotRequired");
    auto apdu = Base64Decode(p.at("chipData").as_string());
    // Starting from the chip in use makes chipProtocolNotRequired match whatever is powered. T0
    // and T1 both mean the contact chip; a named protocol of another kind fails the comparison
    // below.
    Chip want = chip_;
    if (proto == "chipT0" || proto == "chipT1") want = Chip::ContactCpu;
    if (proto == "chipTypeAPart4") want = Chip::TypeA;
    if (proto == "chipTypeB") want = Chip::TypeB;
    if (proto == "chipTypeAPart3" || proto == "chipTypeNFC" || chip_ == Chip::Memory)
        return Complete(job,
                        Refused("commandErrorCode", "protocolNotSupported",
                                proto + " is not spoken to this card"),
                        {});
    // Both halves are needed: with no card, want and chip_ can both be None and compare equal, and
    // after a power off chip_ is still set while chip_powered_ is false.
    if (!chip_powered_ || want != chip_)
        return Complete(job,
                        Refused("commandErrorCode", "atrNotObtained",
                                "no chip of that protocol is powered: read it or power it first"),
                        {});
    uint8_t response[1024];
    uint32_t n = sizeof response;
    uint32_t len = static_cast<uint32_t>(apdu->size());
    Q8_RESULT r;
    if (want == Chip::ContactCpu)
        r = Q8_CpuTransmit(handle_, transmit_code_, apdu->data(), len, response, &n);
    else if (want == Chip::TypeA)
        r = Q8_TypeACpuTransmit(handle_, apdu->data(), len, response, &n);
    else
        r = Q8_TypeBCpuTransmit(handle_, apdu->data(), len, response, &n);
    Outcome o = Map(r, kNoMedia | kInvalidData);
    json::object out;
    out["chipProtocol"] = proto;
    if (r == Q8_OK) out["chipData"] = Base64Encode(response, n);
    Complete(job, o, std::move(out));
}

void Reader::ChipPower(const Job& job) {
    std::string action = Text(job.command.payload, "chipPower", "cold");
    // A memory chip is refused for every action, "off" included. On the contactless side just
    // "warm" is refused, as no call for it is made below.
    if (chip_ == Chip::Memory || (rf_side_ && action == "warm"))
        return Complete(job,
                        Refused("commandErrorCode", "chipPowerNotSupported",
                                action + " is not offered for this card"),
                        {});
    uint8_t atr[64];
    uint32_t n = sizeof atr;
    // A working copy, so a failed activation or reset leaves the stored code for ChipIo untouched.
    // It is written back on success.
    uint8_t code = transmit_code_;
    Q8_RESULT r;
    // Activating the contactless side here does not detect the type again, so the one ReadChip
    // found is kept; with none known it is taken as TypeA.
    Chip chip = rf_side_ ? (chip_ == Chip::None ? Chip::TypeA : chip_) : Chip::ContactCpu;
    if (action == "off") {
        r = rf_side_ ? Q8_RfcDeactivate(handle_) : Q8_CpuDeactivate(handle_);
        n = 0;
    } else if (rf_side_) {
        r = Q8_RfcActivate(handle_, atr, &n, 0, 0);
    } else if (action == "warm") {
        r = Q8_CpuWarmReset(handle_, &code, atr, &n);
    } else {
        r = Q8_CpuActivate(handle_, &code, atr, &n, 0);
    }
    Outcome o = Map(r, kNoMedia | kInvalidData);
    json::object out;
    if (r == Q8_OK) {
        if (!rf_side_) transmit_code_ = code;
        // Power off keeps the chip's kind and clears just the powered flag. ChipIo then answers
        // atrNotObtained until a cold start powers it again.
        SetChip(action == "off" ? chip_ : chip, action != "off");
        if (n) out["chipData"] = Base64Encode(atr, n);
    }
    Complete(job, o, std::move(out));
}

}  // namespace q8xfs

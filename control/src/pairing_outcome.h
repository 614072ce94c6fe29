// What became of the last pairing: the server's log lines about it, and the small record we keep of it.
#pragma once

#include <string>
#include <string_view>

namespace daapctl {

// What one line of the server's log says about a pairing (either generation).
enum class PairingEvent {
    None,
    Taken,   // the server read the pairing file and started to pair
    Paired,  // the remote accepted the code
    Failed,  // the server or the remote gave up; *pReason says why
};

// Reads one log line. Paired sets *pRemote to the remote's name; Failed sets *pReason to the
// server's own words (without the log's time and module prefix). `fileName` (may be empty)
// is the pairing file of ours: the older generation names the file it read or refused.
PairingEvent classifyPairingLine(std::string_view line, std::string_view fileName, std::string* pRemote,
                                 std::string* pReason);

// Follows the server's log from an offset, a whole line at a time.
class LogFollower {
public:
    // The log's current end, so that only what is written after this moment is looked at.
    static long long endOfLog();
    explicit LogFollower(long long offset) : m_offset(offset) {}
    // Reads what was appended since the last call and hands each whole line to `visit`; stops
    // early when visit returns false. A log shorter than the offset (rotated or truncated) is
    // read from its start.
    template <typename Visit>
    void poll(Visit visit);
    long long offset() const { return m_offset; }

private:
    bool readMore(std::string* pChunk);
    long long m_offset;
    std::string m_partial;
};

template <typename Visit>
void LogFollower::poll(Visit visit) {
    std::string chunk;
    while (readMore(&chunk)) {
        m_partial += chunk;
        size_t start = 0;
        for (size_t nl = m_partial.find('\n'); nl != std::string::npos; nl = m_partial.find('\n', start)) {
            std::string_view line(m_partial.data() + start, nl - start);
            start = nl + 1;
            if (!visit(line)) {
                m_partial.erase(0, start);
                return;
            }
        }
        m_partial.erase(0, start);
    }
}

// The record of the last pairing handed to the server, kept beside the configuration.
enum class PairingOutcome { None, Waiting, Paired, Failed };

struct PairingRecord {
    PairingOutcome outcome = PairingOutcome::None;
    long long logOffset = 0;  // where the log stood when the code was handed over
    std::string remote;
    std::string reason;
};

const char* outcomeWord(PairingOutcome outcome);
// 0, or a negated errno value; the record is replaced whole (written beside and renamed).
[[nodiscard]] int writePairingRecord(const PairingRecord& record);
// None when there is no record or it cannot be read.
PairingRecord readPairingRecord();
// A waiting record brought up to date from the log written since; written back when it changed.
PairingRecord currentPairing();

}  // namespace daapctl

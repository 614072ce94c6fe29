// The pairing lines of the server's log (both generations) and our record of the last pairing.
#include "pairing_outcome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "char_class.h"
#include "daap_paths.h"
#include "posix_io.h"
#include "unique_fd.h"

namespace daapctl {

namespace {

// A reason longer than this is cut: it is shown beside a button.
constexpr size_t kMaxReason = 200;
// Read in pieces, so a log that grew by a whole scan is never held at once.
constexpr size_t kChunk = 64 * 1024;

// One text looked for anywhere in a line, the event it means, and whether the named file must
// appear after it.
struct LinePattern {
    std::string_view text;
    PairingEvent event;
    bool namesFile;  // the line names the pairing file it is about
};

// The servers' own words (remote_pairing.c of both generations). Failures come first:
// "Kickoff pairing failed" also starts like the line of a pairing that was taken.
constexpr LinePattern kPatterns[] = {
    {"Kickoff pairing failed", PairingEvent::Failed, false},
    {"Pairing failed", PairingEvent::Failed, false},
    {"No remote known from mDNS", PairingEvent::Failed, false},
    {"not known from mDNS, ignoring", PairingEvent::Failed, false},
    {"pairing response too short", PairingEvent::Failed, false},
    {"unknown pairing response", PairingEvent::Failed, false},
    {"pairing response truncated", PairingEvent::Failed, false},
    {"cmpg truncated in pairing response", PairingEvent::Failed, false},
    {"Failed to register pairing", PairingEvent::Failed, false},
    {"Could not compute pairing hash", PairingEvent::Failed, false},
    {"Could not create connection for pairing", PairingEvent::Failed, false},
    {"Could not send pairing request", PairingEvent::Failed, false},
    {"Could not make pairing request", PairingEvent::Failed, false},
    {"Invalid Remote pairing file", PairingEvent::Failed, true},
    {"Invalid pin in Remote pairing file", PairingEvent::Failed, true},
    {"Empty Remote pairing file", PairingEvent::Failed, true},
    {"Could not open Remote pairing file", PairingEvent::Failed, true},
    {"Pairing succeeded with Remote '", PairingEvent::Paired, false},
    {"Kickoff pairing with pin", PairingEvent::Taken, false},
    {"Read Remote pairing data", PairingEvent::Taken, true},
};

std::string recordPath() { return daap::resolve(daap::path::kPairingRecord); }

// Control characters would break the record's lines; the log may hold any byte.
std::string oneLine(std::string_view text, size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) out += daap::isControlChar(static_cast<unsigned char>(c)) ? ' ' : c;
    return out;
}

}  // namespace

PairingEvent classifyPairingLine(std::string_view line, std::string_view fileName, std::string* pRemote,
                                 std::string* pReason) {
    // Patterns are tried in table order, and the first whose text occurs anywhere in the line
    // decides; a line that contains none of them gives None.
    for (const LinePattern& p : kPatterns) {
        size_t at = line.find(p.text);
        if (at == std::string_view::npos) continue;
        // The file name is looked for only after the match; an empty fileName, which is what
        // currentPairing passes, accepts a line about any file.
        if (p.namesFile && !fileName.empty() && line.find(fileName, at) == std::string_view::npos)
            return PairingEvent::None;  // about someone else's file
        // The remote is the text after the opening quote up to "' (id ", or else up to the last
        // quote; if that last quote is the opening one, it is the rest of the line. Example:
        // "Pairing succeeded with Remote 'Den' (id 7)" gives Den.
        if (p.event == PairingEvent::Paired) {
            size_t start = at + p.text.size();
            size_t end = line.find("' (id ", start);
            if (end == std::string_view::npos) end = line.rfind('\'');
            *pRemote = std::string(line.substr(start, end != std::string_view::npos && end >= start ? end - start
                                                                                                    : std::string_view::npos));
        } else if (p.event == PairingEvent::Failed) {
            *pReason = oneLine(line.substr(at), kMaxReason);
        }
        return p.event;
    }
    return PairingEvent::None;
}

// Gives 0 when there is no log path or the log cannot be stat'ed, so a follower then reads from
// the start.
long long LogFollower::endOfLog() {
    struct stat st {};
    std::string path = daap::serverLogPath();
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

// Opens the log by path on each call, so a rotated file is picked up; one call reads at most
// kChunk bytes, and false means nothing more was read.
bool LogFollower::readMore(std::string* pChunk) {
    pChunk->clear();
    std::string path = daap::serverLogPath();
    if (path.empty()) return false;
    daap::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (st.st_size < m_offset) {  // rotated or truncated: what is there now is all new
        m_offset = 0;
        // A half line of the old file must not be joined to the first line of the new one.
        m_partial.clear();
    }
    pChunk->resize(kChunk);
    ssize_t n = ::pread(fd.get(), &(*pChunk)[0], kChunk, m_offset);
    if (n <= 0) {
        pChunk->clear();
        return false;
    }
    pChunk->resize(static_cast<size_t>(n));
    // The offset moves past every byte read, including a trailing half line, which stays in
    // m_partial until its newline arrives.
    m_offset += n;
    return true;
}

const char* outcomeWord(PairingOutcome outcome) {
    switch (outcome) {
    case PairingOutcome::Waiting: return "waiting";
    case PairingOutcome::Paired: return "paired";
    case PairingOutcome::Failed: return "failed";
    case PairingOutcome::None: break;
    }
    return "none";
}

// Four lines: the offset, the outcome word, the remote cut to 1024 bytes and the reason cut to
// 200, so readPairingRecord finds each one by position.
int writePairingRecord(const PairingRecord& record) {
    std::string path = recordPath();
    if (path.empty()) return -EINVAL;
    std::string text = std::to_string(record.logOffset) + "\n" + outcomeWord(record.outcome) + "\n" +
                       oneLine(record.remote, 1024) + "\n" + oneLine(record.reason, kMaxReason) + "\n";
    std::string tmp = path + ".new";
    daap::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return -errno;
    int ret = daap::writeAll(fd.get(), text.data(), text.size());
    int closed = fd.close();
    // A close error counts only when the write itself succeeded, and any failure removes the
    // temporary file.
    if (ret == 0) ret = closed;
    if (ret == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) ret = -errno;
    if (ret != 0) ::unlink(tmp.c_str());
    return ret;
}

// Lines that are missing stay empty; the first must be a whole non-negative decimal number, or
// else the default record is returned.
PairingRecord readPairingRecord() {
    PairingRecord record;
    std::string path = recordPath();
    if (path.empty()) return record;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return record;
    std::string lines[4];
    char buf[1100];
    for (std::string& line : lines) {
        if (std::fgets(buf, sizeof buf, file) == nullptr) break;
        line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
    }
    std::fclose(file);
    char* end = nullptr;
    long long offset = std::strtoll(lines[0].c_str(), &end, 10);
    if (lines[0].empty() || *end != '\0' || offset < 0) return record;
    // A word that matches none of these, "none" included, leaves the outcome None, while the other
    // fields are still taken.
    for (PairingOutcome o : {PairingOutcome::Waiting, PairingOutcome::Paired, PairingOutcome::Failed})
        if (lines[1] == outcomeWord(o)) record.outcome = o;
    record.logOffset = offset;
    record.remote = lines[2];
    record.reason = lines[3];
    return record;
}

// Only a waiting record looks at the log, starting from the offset stored at handover; the first
// Paired or Failed line stops the reading, while Taken lines leave it waiting.
PairingRecord currentPairing() {
    PairingRecord record = readPairingRecord();
    if (record.outcome != PairingOutcome::Waiting) return record;
    LogFollower log(record.logOffset);
    log.poll([&](std::string_view line) {
        std::string remote, reason;
        PairingEvent event = classifyPairingLine(line, "", &remote, &reason);
        if (event == PairingEvent::Paired) {
            record.outcome = PairingOutcome::Paired;
            record.remote = remote;
        } else if (event == PairingEvent::Failed) {
            record.outcome = PairingOutcome::Failed;
            record.reason = reason;
        }
        return record.outcome == PairingOutcome::Waiting;
    });
    // The outcome is kept once known, so a rotated log does not make it waiting again.
    if (record.outcome != PairingOutcome::Waiting) (void)writePairingRecord(record);
    // A record that is still waiting is not written, so its offset stays at the handover and each
    // call reads the log again from there.
    return record;
}

}  // namespace daapctl

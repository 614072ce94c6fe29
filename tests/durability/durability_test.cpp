// Every writer of the configuration puts its save on disk in the safe order, and a failed sync
// fails the save: recorded and provoked by a preload shim (sync_recorder.c) around the real programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alsa_fixture.h"
#include "cgi_run.h"
#include "daap_paths.h"
#include "test_root.h"

using testing_support::listDir;
using testing_support::readFile;
using testing_support::runCgi;
using testing_support::runProgram;
using testing_support::TempRoot;
using testing_support::urlEncode;
using testing_support::writeTwoCardAlsaLists;

namespace {

// The folder's entries without the lock files, which writers (and the boot's pairing sweep)
// keep there on purpose: what a failed save may not leave is a temporary file.
std::string entriesBesideConf(const std::string& dir) {
    std::istringstream all(listDir(dir));
    std::string name, kept;
    while (all >> name)
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0) kept += (kept.empty() ? "" : " ") + name;
    return kept;
}

const std::string kConf =
    "general {\n\tuid = \"admin\"\n}\n"
    "library {\n\tname = \"Fam\"\n\tdirectories = { \"/share/Music\", \"/volA/Video\" }\n"
    "\tfiletypes_ignore = { \".db\" }\n}\n"
    "audio {\n\ttype = \"alsa\"\n\tcard = \"hw:1\"\n}\n";

// One writer: the request that makes it save (an empty query runs the boot initializer).
struct Writer {
    const char* name;
    std::string query;
};

std::vector<Writer> writers() {
    return {
        {"set_infor", "act=set_infor&libname=Other"},
        {"add_dir", "act=add_dir&dirpath=" + urlEncode("/Music/Albums")},
        {"rm_dir", "act=rm_dir&dirpath=" + urlEncode("/Video")},
        {"edit_dir", "act=edit_dir&dirpath=" + urlEncode("/Video") + "&newdirpath=" + urlEncode("/Music/Albums")},
        {"set_card", "act=set_card&cardid=0&devid=3"},
        {"edit_ignore_type", "act=edit_ignore_type&types=.x"},
        {"the boot re-point", ""},
    };
}

// A NAS whose Samba share "MUSIC" is spelled otherwise than the stored "/share/Music", so the
// boot initializer re-points it, with the folders and audio outputs the actions name.
void prepare(const TempRoot& root) {
    root.installApp();
    root.installServerDouble();
    writeTwoCardAlsaLists(root);
    root.mkdirs("/vol/MUSIC/Albums");
    root.write(daap::path::kSmbConf, "[MUSIC]\n  path = " + root.dir() + "/vol/MUSIC\n");
    root.write(daap::path::kConf, kConf);
    root.write(daap::path::kConfLock, "");  // every save takes it; made here so it is no leftover
}

struct Recorded {
    std::string answer;               // the CGI answer's body; empty for the boot initializer
    std::vector<std::string> events;  // the recorder's lines
};

// Runs the writer with the recorder preloaded; `fail` is "", "file" or "dir".
Recorded runRecorded(const TempRoot& root, const Writer& w, const std::string& fail) {
    const std::string log = root.dir() + "/sync-events";
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", SYNC_RECORDER_LIB},
        {"SYNC_RECORDER_WATCH", root.path(daap::path::kConfDir)},
        {"SYNC_RECORDER_LOG", log},
    };
    if (!fail.empty()) env["SYNC_RECORDER_FAIL"] = fail;
    // A sanitizer's runtime wants to be loaded first; the shim needs only to come before libc.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";

    Recorded run;
    if (!w.query.empty()) {
        run.answer = runCgi("daapadmin", "GET", w.query + "&sid=" + root.newSession(), "", env).body;
    } else {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        runProgram("daapboot", {"-init"}, true);
        for (const auto& [k, v] : env) unsetenv(k.c_str());
        if (asan) setenv("ASAN_OPTIONS", asan, 1);
    }
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) run.events.push_back(line);
    return run;
}

// The position of the first event equal to `event` at or after `from`; -1 when none.
long find(const std::vector<std::string>& events, const std::string& event, long from = 0) {
    for (long i = from; i < static_cast<long>(events.size()); ++i)
        if (events[i] == event) return i;
    return -1;
}

std::string joined(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events) out += "  " + e + "\n";
    return out;
}

// The file renamed over the configuration, from the recorded "rename TEMP CONF".
std::string renamedTemp(const std::vector<std::string>& events, const std::string& conf) {
    for (const std::string& e : events) {
        if (e.rfind("rename ", 0) != 0) continue;
        const std::size_t space = e.find(' ', 7);
        if (space != std::string::npos && e.substr(space + 1) == conf) return e.substr(7, space - 7);
    }
    return std::string();
}

// The temporary file is created, synced and renamed over the configuration, and then the
// folder is synced, in that order: a crash at any point leaves the old or the new file whole.
TEST(Durability, EveryWriterSyncsTheFileThenRenamesThenSyncsTheFolder) {
    for (const Writer& w : writers()) {
        TempRoot root;
        prepare(root);
        const std::string conf = root.path(daap::path::kConf);
        const std::string dir = root.path(daap::path::kConfDir);
        const Recorded run = runRecorded(root, w, "");
        if (!w.query.empty()) {
            EXPECT_EQ("{ \"success\": true }\n", run.answer) << w.name;
        }
        EXPECT_NE(kConf, root.read(daap::path::kConf)) << w.name << ": the writer saved nothing";

        const std::string temp = renamedTemp(run.events, conf);
        ASSERT_FALSE(temp.empty()) << w.name << ": no rename over the configuration\n" << joined(run.events);
        EXPECT_EQ(dir + "/", temp.substr(0, dir.size() + 1)) << w.name << ": the temporary file is not beside it";
        const long created = find(run.events, "create " + temp);
        const long synced = find(run.events, "fsync " + temp, created + 1);
        const long renamed = find(run.events, "rename " + temp + " " + conf, synced + 1);
        const long dirSynced = find(run.events, "fsync " + dir, renamed + 1);
        EXPECT_GE(created, 0) << w.name << "\n" << joined(run.events);
        EXPECT_GT(synced, created) << w.name << ": the file is not synced before the rename\n" << joined(run.events);
        EXPECT_GT(renamed, synced) << w.name << "\n" << joined(run.events);
        EXPECT_GT(dirSynced, renamed) << w.name << ": the folder is not synced after the rename\n"
                                      << joined(run.events);
    }
}

// A sync that fails fails the save: the answer is an error, and where it was the file's own
// sync, the old configuration stands and no temporary file is left.
TEST(Durability, AFailedSyncFailsTheSave) {
    for (const char* fail : {"file", "dir"}) {
        for (const Writer& w : writers()) {
            const std::string what = std::string(w.name) + ", failing sync of the " + fail;
            TempRoot root;
            prepare(root);
            const std::string dir = root.path(daap::path::kConfDir);
            const std::string before = entriesBesideConf(dir);
            const Recorded run = runRecorded(root, w, fail);
            // The sync that failed is the one meant: the folder's, or a file's beside the configuration.
            const std::string failed = std::string(fail) == "dir" ? "failed-fsync " + dir : "failed-fsync " + dir + "/";
            bool hit = false;
            for (const std::string& e : run.events) hit |= e.rfind(failed, 0) == 0 && (e.size() > failed.size()) == (std::string(fail) == "file");
            ASSERT_TRUE(hit) << what << ": the writer never made that sync\n" << joined(run.events);
            if (!w.query.empty()) {
                EXPECT_EQ(0u, run.answer.rfind("{ \"success\": false, \"error_code\": ", 0)) << what << ": " << run.answer;
            }
            if (std::string(fail) == "file") {
                EXPECT_EQ(kConf, root.read(daap::path::kConf)) << what;
                EXPECT_EQ(before, entriesBesideConf(dir)) << what << ": something was left beside the configuration";
            }
        }
    }
}

}  // namespace

// The server's view of the configuration through libconfuse, and the differential check of each writer.
#include "server_conf.h"

#include <confuse.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "daap_paths.h"
#include "daapctl.h"

namespace serverconf {

namespace {

// The server's types for these options, and its defaults where it has one that matters here
// (a disabled card line means "default"; a disabled types line means the built-in list).
char kDefaultTypes[] = "{.db,.ini,.db-journal,.pdf,.metadata}";
// These tables are parsed with CFGF_IGNORE_UNKNOWN, so options not listed here are skipped and a
// View only ever holds keys of these four sections.
cfg_opt_t kGeneral[] = {
    CFG_STR("uid", nullptr, CFGF_NONE),          CFG_STR("db_path", nullptr, CFGF_NONE),
    CFG_STR("logfile", nullptr, CFGF_NONE),      CFG_STR("loglevel", nullptr, CFGF_NONE),
    CFG_BOOL("ipv6", cfg_false, CFGF_NONE),      CFG_STR("cache_path", nullptr, CFGF_NONE),
    CFG_STR("cache_dir", nullptr, CFGF_NONE),    CFG_STR_LIST("trusted_networks", nullptr, CFGF_NONE),
    CFG_STR("admin_password", nullptr, CFGF_NONE), CFG_END()};
cfg_opt_t kLibrary[] = {
    CFG_STR("name", nullptr, CFGF_NONE),
    CFG_INT("port", 3689, CFGF_NONE),
    CFG_STR("password", nullptr, CFGF_NONE),
    CFG_STR_LIST("directories", nullptr, CFGF_NONE),
    CFG_BOOL("follow_symlinks", cfg_true, CFGF_NONE),
    CFG_STR_LIST("filetypes_ignore", kDefaultTypes, CFGF_NONE),
    CFG_BOOL("itunes_overrides", cfg_false, CFGF_NONE),
    CFG_BOOL("itunes_smartpl", cfg_false, CFGF_NONE),
    CFG_STR_LIST("compilations", nullptr, CFGF_NONE),
    CFG_STR("compilation_artist", nullptr, CFGF_NONE),
    CFG_END()};
cfg_opt_t kAudio[] = {CFG_STR("nickname", nullptr, CFGF_NONE), CFG_STR("type", nullptr, CFGF_NONE),
                      CFG_STR("card", "default", CFGF_NONE), CFG_STR("mixer", nullptr, CFGF_NONE),
                      CFG_STR("mixer_device", nullptr, CFGF_NONE), CFG_END()};
cfg_opt_t kMpd[] = {CFG_INT("port", 6600, CFGF_NONE), CFG_INT("http_port", 0, CFGF_NONE), CFG_END()};
cfg_opt_t kTop[] = {CFG_SEC("general", kGeneral, CFGF_NONE), CFG_SEC("library", kLibrary, CFGF_NONE),
                    CFG_SEC("audio", kAudio, CFGF_NONE), CFG_SEC("mpd", kMpd, CFGF_NONE), CFG_END()};

// Set by collectError; a single shared global, cleared before each parse.
std::string g_lastError;

// Keeps only the latest libconfuse message, cut to 511 bytes.
void collectError(cfg_t*, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_lastError = buf;
}

// False for a string option that is not set (its default is none).
bool valueAt(cfg_opt_t* opt, unsigned i, std::string* out) {
    // Integers and booleans always yield text, such as "3689" or "true"; other option types yield
    // "?".
    switch (opt->type) {
    case CFGT_STR: {
        const char* s = cfg_opt_getnstr(opt, i);
        if (s == nullptr) return false;
        *out = s;
        return true;
    }
    case CFGT_INT: *out = std::to_string(cfg_opt_getnint(opt, i)); return true;
    case CFGT_BOOL: *out = cfg_opt_getnbool(opt, i) ? "true" : "false"; return true;
    default: *out = "?"; return true;
    }
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only spaces are removed, not tabs.
std::string trimBlanks(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The types the server will compare with, for a text the writer accepted: each item without
// its blanks and quotes, with the dot the writer adds where it was left out.
std::vector<std::string> typesOf(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    // Trace for `db, "ini",`: "db" becomes ".db" and the quoted item loses its quotes to become
    // ".ini". getline then stops, so the check after the loop turns the trailing comma into a
    // last, empty item.
    while (std::getline(ss, item, ',')) {
        item = trimBlanks(item);
        // Whenever the item starts with a quote, its first and last characters are dropped,
        // whatever the last one is.
        if (item.size() >= 2 && item.front() == '"') item = item.substr(1, item.size() - 2);
        if (!item.empty() && item[0] != '.') item = "." + item;
        out.push_back(item);
    }
    if (!text.empty() && text.back() == ',') out.push_back("");
    return out;
}

// True only for digits with at most one comma: "0,3" and "1" pass, "hw:0,3" and "1,2,3" do not. An
// empty spec also passes, but the card case maps empty to "default" before asking.
bool isHwForm(const std::string& spec) {
    int commas = 0;
    for (char c : spec) {
        if (c == ',') {
            if (++commas > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The folder shown as `shown`, by the library's own rule for what the page shows
// (Get_Shown_Dir_Path); -1 when none.
int findShown(const std::vector<std::string>& dirs, const std::string& shown) {
    // Rebuilds the list as the DIR_PATH_NODE chain the library function walks, with the last pNext
    // null, and returns the first index whose shown path matches. Paths longer than szPath are
    // cut.
    std::vector<DIR_PATH_NODE> nodes(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        std::strncpy(nodes[i].szPath, dirs[i].c_str(), sizeof nodes[i].szPath - 1);
        nodes[i].pNext = i + 1 < dirs.size() ? &nodes[i + 1] : nullptr;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        if (shown == Get_Shown_Dir_Path(nodes.data(), &nodes[i])) return static_cast<int>(i);
    return -1;
}

// EditDir always targets the folder whose shown path is this.
constexpr char kEditedFolder[] = "/Music";

// Returns the library function's result; checkWrite counts only 0 as accepted.
int apply(Writer w, const std::string& value) {
    const char* v = value.c_str();
    switch (w) {
    case Writer::Name: return Update_iTunesServer_Conf(v, nullptr);
    case Writer::Password: return Update_iTunesServer_Conf(nullptr, v);
    case Writer::AddDir: return Add_Dir_to_iTunesServer(v);
    case Writer::EditDir: return Edit_Dir_in_iTunesServer(kEditedFolder, v);
    case Writer::RmDir: return Rm_Dir_in_iTunesServer(v);
    case Writer::Types: return Edit_Ignore_FileTypes(v);
    case Writer::Card: return Set_Sound_Card_in_iTunesServer(v);
    case Writer::kCount: break;
    }
    return -1;
}

// What an accepted write must have changed, and options that the same locked rewrite may
// change beside it (the server generation's companions of the password and card lines).
void expectChange(Writer w, const std::string& value, View& expected, std::vector<std::string>& free) {
    // Edits expected in place. An empty password expects no value at all, and an empty type list
    // expects the built-in five. A card "" expects "default", "0,3" expects "hw:0,3", and anything
    // else expects itself. EditDir and RmDir leave the list unchanged when no folder is shown as
    // the target.
    auto& values = expected.values;
    switch (w) {
    case Writer::Name: values["library.name"] = {value}; break;
    case Writer::Password:
        values["library.password"] = value.empty() ? std::vector<std::string>{} : std::vector<std::string>{value};
        free.push_back("general.trusted_networks");
        free.push_back("mpd.port");
        break;
    case Writer::AddDir: values["library.directories"].push_back(value); break;
    case Writer::EditDir: {
        auto& dirs = values["library.directories"];
        int at = findShown(dirs, kEditedFolder);
        if (at >= 0) dirs[at] = value;
        break;
    }
    case Writer::RmDir: {
        auto& dirs = values["library.directories"];
        int at = findShown(dirs, value);
        if (at >= 0) dirs.erase(dirs.begin() + at);
        break;
    }
    case Writer::Types:
        values["library.filetypes_ignore"] =
            value.empty() ? std::vector<std::string>{".db", ".ini", ".db-journal", ".pdf", ".metadata"}
                          : typesOf(value);
        break;
    case Writer::Card:
        values["audio.card"] = {value.empty() ? "default" : isHwForm(value) ? "hw:" + value : value};
        free.push_back("audio.mixer_device");
        break;
    case Writer::kCount: break;
    }
}

}  // namespace

View readAsServer(const std::string& confPath) {
    View view;
    cfg_t* cfg = cfg_init(kTop, CFGF_IGNORE_UNKNOWN);
    if (cfg == nullptr) {
        view.error = "cfg_init failed";
        return view;
    }
    cfg_set_error_function(cfg, collectError);
    g_lastError.clear();
    int ret = cfg_parse(cfg, confPath.c_str());
    // On a failed parse the view stays unparsed. Its error is the last libconfuse message or,
    // without one, the return code.
    if (ret != CFG_SUCCESS) {
        view.error = g_lastError.empty() ? "parse result " + std::to_string(ret) : g_lastError;
        cfg_free(cfg);
        return view;
    }
    view.parsed = true;
    for (const char* section : {"general", "library", "audio", "mpd"}) {
        cfg_t* sec = cfg_getsec(cfg, section);
        if (sec == nullptr) continue;
        // Every listed option gets a "section.option" key even with no value, and defaults count
        // as values: an absent port reads as "3689".
        for (cfg_opt_t* opt = sec->opts; opt->name != nullptr; ++opt) {
            std::vector<std::string>& values = view.values[std::string(section) + "." + opt->name];
            std::string value;
            for (unsigned i = 0; i < cfg_opt_size(opt); ++i)
                if (valueAt(opt, i, &value)) values.push_back(value);
        }
    }
    cfg_free(cfg);
    return view;
}

// Keys come out in map order, one line each, like library.port = { "3689" }.
std::string describe(const View& view) {
    if (!view.parsed) return "(not parsed: " + view.error + ")";
    std::string out;
    for (const auto& [key, values] : view.values) {
        out += key + " = {";
        for (const std::string& v : values) out += " \"" + v + "\"";
        out += " }\n";
    }
    return out;
}

const char* writerName(Writer w) {
    // The names follow the order of Writer, which the cast indexes; anything from kCount up gives
    // "?".
    static const char* const kNames[] = {"name", "password", "add_dir", "edit_dir", "rm_dir", "types", "card"};
    return w < Writer::kCount ? kNames[static_cast<int>(w)] : "?";
}

// Returns an empty string when the write agrees with the server's reading, otherwise a
// description. It reads the file's bytes and parsed view, then applies the writer. On refusal it
// only checks that the bytes stayed the same; on acceptance it parses again and compares with the
// expected view.
std::string checkWrite(Writer w, const std::string& value) {
    const std::string conf = daap::resolve(daap::path::kConf);
    const std::string bytesBefore = readBytes(conf);
    const View before = readAsServer(conf);
    if (!before.parsed) return "the configuration did not parse before the write: " + before.error;

    const int ret = apply(w, value);
    const std::string what = std::string(writerName(w)) + " \"" + value + "\"";
    if (ret != 0) {
        if (readBytes(conf) != bytesBefore) return what + " was refused (" + std::to_string(ret) + ") yet changed the file";
        return "";
    }
    View after = readAsServer(conf);
    if (!after.parsed) return what + " left a file the server cannot read: " + after.error;

    View expected = before;
    std::vector<std::string> free;
    expectChange(w, value, expected, free);
    // Companion keys are removed from both views, so whatever the rewrite does to them is not
    // compared.
    for (const std::string& key : free) {
        expected.values.erase(key);
        after.values.erase(key);
    }
    std::string diff;
    auto list = [](const std::vector<std::string>& values) {
        std::string out = "{";
        for (const std::string& v : values) out += " \"" + v + "\"";
        return out + " }";
    };
    // Only keys of the expected view are compared, and a key absent after the write counts as an
    // empty list. A diff line reads: library.name: the server reads { "a" }, not { "b" }.
    for (const auto& [key, want] : expected.values) {
        auto got = after.values.find(key);
        const std::vector<std::string> none;
        const std::vector<std::string>& have = got == after.values.end() ? none : got->second;
        if (have != want) diff += "\n  " + key + ": the server reads " + list(have) + ", not " + list(want);
    }
    return diff.empty() ? "" : what + ":" + diff;
}

}  // namespace serverconf

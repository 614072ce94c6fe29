// libsoundhw: playback devices from the kernel's ALSA lists, and the system's default device.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "c_list.h"
#include "c_owners.h"
#include "alsa_info.h"
#include "daap_paths.h"
#include "soundhw.h"

namespace soundhw {

namespace {

using daap::FilePtr;

// Reads a whole text file into lines without their newlines. 0 or a negated errno.
int readLines(const std::string& path, std::vector<std::string>& lines) {
    if (path.empty()) return -EINVAL;
    FilePtr f(std::fopen(path.c_str(), "re"));
    if (!f) return -errno;
    std::string cur;
    int c;
    while ((c = std::fgetc(f.get())) != EOF) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (std::ferror(f.get())) return -EIO;
    if (!cur.empty()) lines.push_back(cur);
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Reads a run of digits at s[pos] into *out (saturating); false when there is none.
bool readNumber(const std::string& s, size_t& pos, int& out) {
    if (pos >= s.size() || !isDigit(s[pos])) return false;
    long v = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        if (v < 100000000) v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    out = static_cast<int>(v);
    return true;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// " N [ID             ]: driver - Short name", then an indented line with the long name.
std::vector<Card> parseCards(const std::vector<std::string>& lines) {
    std::vector<Card> cards;
    for (const std::string& line : lines) {
        size_t pos = 0;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        int index = 0;
        size_t open = line.find('[', pos);
        size_t close = line.find("]:", pos);
        if (readNumber(line, pos, index) && open != std::string::npos && close != std::string::npos &&
            open > pos && close > open && trim(line.substr(pos, open - pos)).empty()) {
            Card card;
            card.index = index;
            card.id = trim(line.substr(open + 1, close - open - 1));
            std::string rest = line.substr(close + 2);
            size_t dash = rest.find(" - ");
            card.shortName = trim(dash == std::string::npos ? rest : rest.substr(dash + 3));
            if (!card.id.empty()) cards.push_back(card);
            continue;
        }
        // The long name follows its card on an indented line of its own.
        if (!cards.empty() && !line.empty() && line[0] == ' ' && cards.back().longName.empty())
            cards.back().longName = trim(line);
    }
    return cards;
}

// "CC-DD: id : name : playback N : capture N"; the stream fields end the line.
std::vector<Pcm> parsePcms(const std::vector<std::string>& lines) {
    std::vector<Pcm> pcms;
    for (const std::string& line : lines) {
        size_t pos = 0;
        Pcm pcm;
        if (!readNumber(line, pos, pcm.card) || pos >= line.size() || line[pos] != '-') continue;
        ++pos;
        if (!readNumber(line, pos, pcm.device) || line.compare(pos, 2, ": ") != 0) continue;
        std::vector<std::string> fields;
        std::string rest = line.substr(pos + 2);
        size_t from = 0;
        for (;;) {
            size_t sep = rest.find(" : ", from);
            fields.push_back(rest.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
            if (sep == std::string::npos) break;
            from = sep + 3;
        }
        // Stream fields are the trailing "playback N" / "capture N"; id and name come before.
        while (!fields.empty()) {
            std::string f = trim(fields.back());
            if (startsWith(f, "playback ")) pcm.playback = true;
            else if (!startsWith(f, "capture ")) break;
            fields.pop_back();
        }
        if (fields.empty()) continue;
        pcm.id = trim(fields.front());
        std::string name;
        for (size_t i = 1; i < fields.size(); ++i) name += (i > 1 ? " : " : "") + fields[i];
        pcm.name = trim(name);
        pcms.push_back(pcm);
    }
    return pcms;
}

std::vector<Playback> listPlayback(const std::vector<Card>& cards, const std::vector<Pcm>& pcms) {
    std::vector<Playback> out;
    std::vector<Card> byIndex = cards;
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const Card& a, const Card& b) { return a.index < b.index; });
    for (const Card& card : byIndex) {
        std::vector<Pcm> mine;
        for (const Pcm& p : pcms)
            if (p.playback && p.card == card.index) mine.push_back(p);
        std::stable_sort(mine.begin(), mine.end(),
                         [](const Pcm& a, const Pcm& b) { return a.device < b.device; });
        for (const Pcm& p : mine) {
            Playback dev;
            dev.cardIndex = card.index;
            dev.device = p.device;
            dev.name = card.shortName.empty() ? card.longName : card.shortName;
            dev.information = p.name.empty() ? p.id : p.name;
            out.push_back(dev);
        }
    }
    return out;
}

int readCards(std::vector<Card>& cards) {
    std::vector<std::string> lines;
    int ret = readLines(daap::resolve(daap::path::kAlsaCards), lines);
    if (ret == 0) cards = parseCards(lines);
    return ret;
}

int readPlayback(std::vector<Card>& cards, std::vector<Playback>& devices) {
    int ret = readCards(cards);
    if (ret != 0) return ret;
    std::vector<std::string> lines;
    ret = readLines(daap::resolve(daap::path::kAlsaPcm), lines);
    if (ret != 0) return ret;
    devices = listPlayback(cards, parsePcms(lines));
    return 0;
}

}  // namespace soundhw

namespace {

// Frees a chain that is being built when a later allocation fails.
using DeviceChain = daap::CList<_ALSA_AUDIO_DEVICE_, Alsa_Audio_Release_Rough_Audio_Deivce_Information>;

void copyField(char* dst, size_t size, const std::string& src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

}  // namespace

int Alsa_Audio_Get_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_** ppList) {
    if (ppList == nullptr) return -EINVAL;
    std::vector<soundhw::Card> cards;
    std::vector<soundhw::Playback> devices;
    int ret = soundhw::readPlayback(cards, devices);
    if (ret != 0) return ret;
    DeviceChain head;
    _ALSA_AUDIO_DEVICE_* tail = nullptr;
    for (const soundhw::Playback& d : devices) {
        auto* node = static_cast<_ALSA_AUDIO_DEVICE_*>(std::calloc(1, sizeof(_ALSA_AUDIO_DEVICE_)));
        if (node == nullptr) return -ENOMEM;  // head frees what was built
        // The index, not the id: "C,D" is what the server's card setting opens as hw:C,D.
        copyField(node->szCardID, sizeof node->szCardID, std::to_string(d.cardIndex));
        node->iDevice = d.device;
        copyField(node->szName, sizeof node->szName, d.name);
        copyField(node->szInformation, sizeof node->szInformation, d.information);
        if (tail == nullptr) head.reset(node);
        else tail->pNext = node;
        tail = node;
    }
    *ppList = head.release();
    return 0;
}

void Alsa_Audio_Release_Rough_Audio_Deivce_Information(_ALSA_AUDIO_DEVICE_* pList) {
    while (pList != nullptr) {
        _ALSA_AUDIO_DEVICE_* next = pList->pNext;
        std::free(pList);
        pList = next;
    }
}

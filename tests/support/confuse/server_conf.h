// What the media server's own parser (libconfuse) reads from our configuration, and a check of every write against it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace serverconf {

// Every option this system reads or writes, and its neighbours in the shipped file, as the
// server's parser reads them: "section.option" -> values (empty when unset). Options of other
// sections and unknown options are skipped, as the server would read them elsewhere.
struct View {
    bool parsed = false;
    std::string error;  // the parser's complaint when not parsed
    std::map<std::string, std::vector<std::string>> values;
};

View readAsServer(const std::string& confPath);
std::string describe(const View& view);

// The writers of the control library, each with the one value it takes.
enum class Writer { Name, Password, AddDir, EditDir, RmDir, Types, Card, kCount };
const char* writerName(Writer w);

// Applies one write through the control library to the configuration under DAAP_ROOT and
// checks it against the server's parser: a refused write left the file byte for byte as it
// was; an accepted one left a file the parser reads, in which the value reads back as the
// server will use it and every other setting is unchanged. "" when all holds, else what did not.
std::string checkWrite(Writer w, const std::string& value);

}  // namespace serverconf

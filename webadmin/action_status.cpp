// The page's read-only question: is the media server running now, and which server is it.
#include <cstdlib>
#include <string>

#include "actions.h"
#include "answer.h"
#include "basekit.h"
#include "c_owners.h"
#include "daap_paths.h"
#include "daapctl.h"

// "running" uses the same test as the restart-if-running step, so the page's state is what a
// change will act on: the pid file names a live server process. The program and version are
// those of the server the control script would start, left out when they cannot be told.
void Get_iTunes_Server_Status() {
    int iPid = 0;
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    bool running = !pidFile.empty() && Check_Process(pidFile.c_str(), &iPid) == 0;

    char* rawProgram = nullptr;
    char* rawVersion = nullptr;
    int ret = Get_iTunesServer_Version(&rawProgram, &rawVersion);
    daap::CText program(rawProgram);
    daap::CText version(rawVersion);

    answer::Line line;
    line.raw("{ \"success\": true, \"running\": ").raw(running ? "true" : "false");
    if (ret == 0 && program && version)
        line.raw(", \"program\": \"").str(program.get()).raw("\", \"version\": \"").str(version.get()).raw("\"");
    line.raw(" }").send();
}

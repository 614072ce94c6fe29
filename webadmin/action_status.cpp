// The page's read-only question: in which state the media server is, why it failed, and which server it is.
#include <cstdlib>
#include <string>

#include "actions.h"
#include "answer.h"
#include "c_owners.h"
#include "daapctl.h"

// "running" uses the same test as the restart-if-running step, so the page's state is what a
// change will act on: the pid file names a live server process. "state" adds what a start or
// stop in progress, a failed start or a crash tell; nothing here starts a process (the program
// and version come from the banner kept for the server binary as it is).
void Get_iTunes_Server_Status() {
    int iRunning = 0;
    int iPort = 0;
    char* rawState = nullptr;
    char* rawReason = nullptr;
    int ret = Get_iTunesServer_State(&iRunning, &rawState, &rawReason, &iPort);
    daap::CText state(ret == 0 ? rawState : nullptr);
    daap::CText reason(ret == 0 ? rawReason : nullptr);

    char* rawProgram = nullptr;
    char* rawVersion = nullptr;
    int retVersion = Get_iTunesServer_Version(&rawProgram, &rawVersion);
    daap::CText program(rawProgram);
    daap::CText version(rawVersion);

    answer::Line line;
    line.raw("{ \"success\": true, \"running\": ").raw(iRunning ? "true" : "false");
    if (state) line.raw(", \"state\": \"").str(state.get()).raw("\"");
    if (reason) line.raw(", \"reason\": \"").str(reason.get()).raw("\"");
    if (retVersion == 0 && program && version)
        line.raw(", \"program\": \"").str(program.get()).raw("\", \"version\": \"").str(version.get()).raw("\"");
    if (state && std::string(state.get()) == "running") line.raw(", \"port\": ").num(iPort);
    line.raw(" }").send();
}

// The page's read-only question: is the media server running now.
#include <string>

#include "actions.h"
#include "answer.h"
#include "basekit.h"
#include "daap_paths.h"

// The same test as the restart-if-running step, so the page's "running" is what a change will
// act on: the pid file names a live server process.
void Get_iTunes_Server_Status() {
    int iPid = 0;
    std::string pidFile = daap::resolve(daap::path::kPidFile);
    bool running = !pidFile.empty() && Check_Process(pidFile.c_str(), &iPid) == 0;
    answer::Line().raw("{ \"success\": true, \"running\": ").raw(running ? "true" : "false").raw(" }").send();
}

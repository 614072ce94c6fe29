// One change as the owner sees it: the wait, every button held, the request sent once, the section
// read again, and then words for what really happened to the server.
import { call, PageError } from './api.js';
import { say, sayWait, state, whileBusy } from './ui.js';
import { loadStatus, watchingClosely } from './server.js';

// restarts: 'if-running' (the change restarts a running server) or 'always' (it starts a stopped one).
function waitKey(restarts, wasRunning) {
  if (wasRunning) return 'change.wait.restart';
  return restarts === 'always' ? 'change.wait.start' : 'change.wait.save';
}
function doneKey(restarts, wasRunning, nowRunning) {
  if (wasRunning && nowRunning) return 'change.done.restarted';
  if (!wasRunning && nowRunning) return 'change.done.started';
  if (wasRunning && !nowRunning) return 'change.done.not-running';
  return 'change.done.saved-stopped';
}

// done(err, doneKey): err is null or the PageError to show; after a timeout the sections are read
// again so the owner sees whether the change arrived before trying again.
export async function change(msg, job, done) {
  await whileBusy(() => watchingClosely(async () => {
    const wasRunning = state.running === true;
    sayWait(msg, waitKey(job.restarts, wasRunning));
    let error = null;
    try {
      await call(job.act, job.params, { change: true });
    } catch (err) {
      error = err instanceof PageError ? err : new PageError('local', { key: 'err.page', vars: { what: String(err) } });
    }
    try {
      await job.reload();
    } catch (e) {
      /* the section says itself that it could not be read */
    }
    await loadStatus();
    say(msg, null);
    done(error, error ? null : doneKey(job.restarts, wasRunning, state.running === true));
  }));
}

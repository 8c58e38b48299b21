// The repairs' queue: one task after another, whatever the last one did.
// "Clear results" starts a new round, and the page's return from the
// browser's cache a new turn: a task of an earlier round or turn is
// dropped when its turn comes, and the one running then is told by `live`
// that it is no longer.

// A queue whose task that fails tells `failed` of its error, unless its
// round or turn is over.
export function taskQueue(failed) {
  let queue = Promise.resolve();
  let round = 0;
  let turn = 0;

  // `task(live)` in its turn; `live()` says whether its round and turn
  // still stand.
  function later(task) {
    const mine = { round, turn };
    const live = () => mine.round === round && mine.turn === turn;
    queue = queue.then(() => (live() ? task(live) : null))
      .catch((error) => { if (live()) failed(error); });
  }

  function newRound() {
    ++round;
  }

  // A turn begun anew: the queue too, since a task under way may never end.
  function newTurn() {
    ++turn;
    queue = Promise.resolve();
  }

  return { later, newRound, newTurn };
}

// How the page waits: for a promise no longer than a bound, for a while,
// or for a task of its own.

// Long enough for any read or start of the tool that is under way; one
// that takes longer will not end (Firefox leaves some so after the page
// comes back from its cache).
const kLongestWait = 60000;

// `promise`, or a failure named `name` once it has taken too long.
export function withinTime(promise, name, milliseconds = kLongestWait) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      const error = new Error(`the browser took more than ${milliseconds / 1000} seconds`);
      error.name = name;
      error.seconds = milliseconds / 1000;
      reject(error);
    }, milliseconds);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// A task of its own, soon: a message to the page itself, which a hidden
// tab does not hold back as it does a timer.
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// News from one part of the page to those that follow it, without the
// teller knowing who they are. Imports nothing.
export function channel() {
  const listeners = [];
  return {
    listen(listener) {
      listeners.push(listener);
    },
    tell(news) {
      for (const listener of listeners) listener(news);
    },
  };
}

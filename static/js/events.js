// The server's stream of changes on disk, shared by every tab of the page.
// A browser opens only a few connections to one host, and a stream holds
// one for as long as the tab lives: with a stream per tab, a few tabs would
// leave none for loading and saving. So one tab leads: it holds a lock that
// every tab asks for, reads the stream, and passes each event on to the
// others over a broadcast channel. When it closes, the lock and the stream
// pass to another tab. Where the page has no locks or channels (a lone
// window), it reads the stream itself.
import { authorized } from "./api.js";

const NAME = "twk-events";
// The wait before reconnecting: doubled after every failure up to the
// longest, so that a server that is gone is asked seldom; back to the
// first as soon as a stream opens.
const FIRST_WAIT = 500;
const LONGEST_WAIT = 30000;
const KINDS = ["tree", "file", "notice"];

// `handlers` has a function for each kind of event, given its data, and
// `resync`, called once a stream opens after events may have been missed
// (a dropped connection, another tab that led until now).
export function followDisk(handlers) {
  const dispatch = ({ kind, data }) => handlers[kind](data);
  if (!navigator.locks || typeof BroadcastChannel !== "function") {
    readStream(dispatch, false);
    return;
  }
  const channel = new BroadcastChannel(NAME);
  channel.onmessage = (event) => dispatch(event.data);
  const lead = (tookOver) => {
    readStream((message) => {
      dispatch(message);
      channel.postMessage(message);
    }, tookOver);
    // Held until the tab closes.
    return new Promise(() => {});
  };
  navigator.locks.request(NAME, { ifAvailable: true }, (lock) => {
    if (lock) return lead(false);
    navigator.locks.request(NAME, () => lead(true));
  });
}

// Reads the stream and reconnects whenever it drops or the server refuses it;
// after the first connection, each new one is a resync. `missed` says the
// first one is too. The stream is read with fetch, which can show the
// secret in a header where an EventSource could not.
function readStream(send, missed) {
  let wait = FIRST_WAIT;
  let opened = missed;
  const connect = async () => {
    try {
      const res = await fetch("/api/events", authorized({ cache: "no-store" }));
      if (!res.ok || !res.body) throw new Error(res.statusText);
      wait = FIRST_WAIT;
      if (opened) send({ kind: "resync", data: null });
      opened = true;
      await readEvents(res.body, send);
    } catch (e) {
      // Dropped or refused: tried again below, at the page's own pace.
    }
    setTimeout(connect, wait);
    wait = Math.min(wait * 2, LONGEST_WAIT);
  };
  connect();
}

// Sends on each event of a text/event-stream body until it ends. Events
// are separated by a blank line; lines starting with ":" are comments.
async function readEvents(body, send) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffered = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffered += value.replace(/\r\n?/g, "\n");
    let end;
    while ((end = buffered.indexOf("\n\n")) >= 0) {
      const message = parseEvent(buffered.slice(0, end));
      buffered = buffered.slice(end + 2);
      if (message) send(message);
    }
  }
}

function parseEvent(text) {
  let kind = "message";
  const data = [];
  for (const line of text.split("\n")) {
    if (line.startsWith("event:")) kind = line.slice(6).trim();
    else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
  }
  if (!KINDS.includes(kind) || data.length === 0) return null;
  return { kind, data: JSON.parse(data.join("\n")) };
}

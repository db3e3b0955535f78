// The side panel's width: dragged, moved with the arrow keys, or reset.
import { $, saveSetting } from "./api.js";

const STEP = 20;

function aside() {
  return document.querySelector("aside");
}

export function setAsideWidth(px) {
  const width = Math.max(160, Math.min(px, window.innerWidth * 0.7));
  aside().style.width = Math.round(width) + "px";
}

function saveAsideWidth() {
  saveSetting("asideWidth", String(Math.round(aside().getBoundingClientRect().width)));
}

function onSplitterDown(event) {
  const splitter = event.currentTarget;
  event.preventDefault();
  splitter.setPointerCapture(event.pointerId);
  splitter.classList.add("drag");
  document.body.classList.add("resizing");
  const startX = event.clientX;
  const startWidth = aside().getBoundingClientRect().width;

  const move = (e) => setAsideWidth(startWidth + e.clientX - startX);
  const release = () => {
    splitter.removeEventListener("pointermove", move);
    splitter.removeEventListener("pointerup", release);
    splitter.removeEventListener("pointercancel", release);
    splitter.classList.remove("drag");
    document.body.classList.remove("resizing");
    saveAsideWidth();
  };
  splitter.addEventListener("pointermove", move);
  splitter.addEventListener("pointerup", release);
  splitter.addEventListener("pointercancel", release);
}

function onSplitterKey(event) {
  let step;
  if (event.key === "ArrowLeft") step = -STEP;
  else if (event.key === "ArrowRight") step = STEP;
  else return;
  event.preventDefault();
  setAsideWidth(aside().getBoundingClientRect().width + step);
  saveAsideWidth();
}

function resetAsideWidth() {
  aside().style.width = "";
  saveSetting("asideWidth", "");
}

export function wireSplitter() {
  const splitter = $("splitter");
  splitter.addEventListener("pointerdown", onSplitterDown);
  splitter.addEventListener("keydown", onSplitterKey);
  splitter.addEventListener("dblclick", resetAsideWidth);
}

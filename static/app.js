"use strict";
// Interim page: shows the server's version until the real interface lands.
fetch("/api/info")
  .then((r) => r.json())
  .then((info) => {
    document.getElementById("status").textContent = "Versión " + info.version + " (" + info.os + ")";
  })
  .catch((e) => {
    document.getElementById("status").textContent = "Error: " + e.message;
  });

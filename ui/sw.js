// Offline shell for the page served by the bridge: network first, the
// cached copy only when the network fails, and never for the API.
const CACHE = "tovrin-v1";
const SHELL = ["/", "/assets/styles.css", "/assets/app.js", "/assets/manifest.webmanifest"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(SHELL.map((path) => cache.add(path).catch(() => undefined)))));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  if (event.request.url.includes("/api/")) return;
  event.respondWith(
    fetch(event.request).catch((error) =>
      caches.match(event.request).then((cached) => {
        if (cached) return cached;
        throw error;
      }),
    ),
  );
});

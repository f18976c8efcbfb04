// Loaded into the KWin test desktop: logs every window KWin maps (one
// "window-added {json}" line in KWin's log), so a test can tell whether a
// dialog of the desktop's showed up during a run. KWin 5 calls windows
// clients (clientAdded), KWin 6 windows (windowAdded).
(workspace.windowAdded || workspace.clientAdded).connect(function (w) {
  print("window-added " + JSON.stringify({
    resourceClass: String(w.resourceClass),
    caption: String(w.caption),
    pid: w.pid
  }));
});

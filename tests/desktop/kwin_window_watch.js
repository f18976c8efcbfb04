// Loaded into the KWin test desktop: logs every window KWin maps (one
// "window-added {json}" line in KWin's log), so a test can tell whether a
// dialog of the desktop's showed up during a run.
workspace.clientAdded.connect(function (w) {
  print("window-added " + JSON.stringify({
    resourceClass: String(w.resourceClass),
    caption: String(w.caption),
    pid: w.pid
  }));
});

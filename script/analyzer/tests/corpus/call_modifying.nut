function defaults(p = [], q = []) {
  p.append(1)
  q = []
  q.append(1)
}
function loops(list, other) {
  foreach (_ in list)
    list.remove(0)
  foreach (_ in list) {
    list.remove(0)
    break
  }
  foreach (_ in list)
    other.remove(0)
}
function temporaries(a, b) {
  (a ?? []).append(1)
  (a ?? b).append(1)
}
return [defaults, loops, temporaries]

foreach (i, [a, b] in pairs) { if (a) continue; else break }
try { throw 1 } catch (E e) {} catch (e) {}

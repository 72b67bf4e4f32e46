function cases(use, a, b, x, y, f) {
  if (a) { use(1) } else if (b) { use(2) } else if (a) { use(3) }
  if (a) { use(4) } else { if (b) { use(5) } else if (a) { use(6) } }
  if (a) { use(7) } else { { use(0) }; if (a) { use(8) } }
  if (a) {
    if (a && b) use(9)
  }
  if (a) {
    local z = f()
    if (a && b) use(z)
  }
  if (a)
    if (a) { use(10) }
  if (x < 10) { use(11) } else if (x < 5) { use(12) }
  if (x > 5) { use(13) } else if (x > 10) { use(14) } else if (x > 20) { use(15) }
  if (x < 10) { use(16) } else if (y < 5) { use(17) }
  if (x >= 5) { use(18) } else if (x > 5) { use(19) }
  if (x > 10) { use(20) } else if (x > 5) { use(21) }
  if (x > 5) { use(22) } else if (x >= 5) { use(23) }
  return x
}
return cases

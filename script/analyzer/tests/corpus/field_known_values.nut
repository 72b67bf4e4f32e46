function cases(use) {
  use(m.x)
  use(m?.x)
  use(m.a.b)
  use(m.a.c)
  use(m.x.y)
  use(dyn.whatever)
  anything(1, 2, 3, 4)
  atLeastTwo(1)
  atLeastTwo(1, 2, 3)
  exactlyOne(1, 2)
  exactlyOne(1)
}
return cases

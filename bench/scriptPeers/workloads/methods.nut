class Point {
  x = 0
  y = 0
  constructor(x_, y_) { x = x_; y = y_ }
  function move(dx, dy) { x += dx; y += dy }
  function sum() { return x + y }
}
local p = Point(0, 0)
local total = 0
for (local i = 0; i < 3000000; i++) { p.move(1, 2); total = (total + p.sum()) % 1000003 }
print(total + "\n")

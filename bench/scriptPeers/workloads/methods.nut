class Point {
  x = 0
  y = 0
  constructor(x_, y_) { this.x = x_; this.y = y_ }
  function move(dx, dy) { this.x += dx; this.y += dy }
  function sum() { return this.x + this.y }
}
local p = Point(0, 0)
local total = 0
for (local i = 0; i < 3000000; i++) { p.move(1, 2); total = (total + p.sum()) % 1000003 }
print(total + "\n")

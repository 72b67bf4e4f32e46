#allow-switch-statement
function cases(use, x) {
  switch (x) {
    case 1:
      use(1)
      break
    case 1:
      use(2)
    case 2:
    case 3:
      use(3)
      return 3;
    case 4:
      use(4)
  }
  switch (x) {
    case "a":
      use(5)
    case "b":
      use(6)
    default:
      use(7)
  }
  switch (x) {
    case 1:
      throw "no";
    case 2:
      {
        use(8)
        break
      }
    case 3:
      use(9)
  }
  return x
}
return cases

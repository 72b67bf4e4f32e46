class Counter {
  count = 0
  static total = 0
  static function reset() {
    return this.count + this.total
  }
  function read() {
    return this.count
  }
}
return Counter

#pragma once
// The value of one hexadecimal digit, whatever the locale: 0-15, or -1 for
// any other byte. Shared by the readers of escapes and hex text.

inline int hex_digit_value(int c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

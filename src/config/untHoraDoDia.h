#pragma once

// The schedules' ordering of times of day: equal on the same millisecond of the day,
// otherwise the smaller day fraction (taken as an absolute value) first.
namespace horaDoDia {

// <0, 0 or >0.
int comparar(double a, double b);

}  // namespace horaDoDia

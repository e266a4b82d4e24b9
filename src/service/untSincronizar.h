#pragma once

// What the service object offers the supervisor. The service object owns itself through
// the program entry and outlives every user of this interface, which therefore holds a
// plain reference.
class ISincronizar {
public:
    virtual ~ISincronizar() = default;
    // True once the service thread has been told to stop; any thread may ask.
    virtual bool finalizado() const = 0;
};

#pragma once
// Failures on demand in the file backends, for the tests of what the engine
// does when the system fails it (a full disk, a failing read, no handles
// left, ...). Only a test program that compiles a backend itself with
// QEL_FAULT_INJECTION gets them; every product build compiles the checks
// away, so the programs do not change by a byte.
#ifdef QEL_FAULT_INJECTION
enum class FaultPoint : int { Open, Create, Read, Write, Close, Seek, MakeFolder, Count };
// Defined by the test program: true when this call is to fail as the system
// would fail it.
bool FaultInjected(FaultPoint point);
#define QEL_FAULT(point) FaultInjected(FaultPoint::point)
#else
#define QEL_FAULT(point) false
#endif

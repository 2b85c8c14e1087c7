#pragma once

// The library's own record of the application that exists. The exported variable Application
// (platform/application.h) stays open to a program's own definition of that name, as it must
// for a program that holds a copy of it, so the library writes it for programs to read but reads
// only this record: a program's unrelated variable of that name is never taken for an
// application.

class TApplication;

// The application that exists, or nullptr.
TApplication* KQCurrentApplication();

// Built under libpq's file name, holding none of its functions: a client library too old or
// too different for the program.
extern "C" int rackmereHollowLibrary()
{
    return 0;
}

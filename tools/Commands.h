#pragma once

/// The publisher verbs of `hotlaunch`. Each takes the words from the verb on (argv[0] is the verb)
/// and returns the process exit code.
int RunPack(int argc, char** argv);
int RunKeygen(int argc, char** argv);
int RunSign(int argc, char** argv);
int RunServe(int argc, char** argv);
int RunFetch(int argc, char** argv);
int RunRefresh(int argc, char** argv);

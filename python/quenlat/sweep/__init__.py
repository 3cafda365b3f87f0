"""Planning a sweep's tasks and running them on the compiled engine, over MPI
ranks and OpenMP threads, with checkpoints to resume from."""

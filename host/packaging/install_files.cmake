# What the install folder, and the ZIP under its top folder, hold: exactly the
# files tessivar.exe needs at run time. Included by the two check scripts.
set(TESSIVAR_INSTALL_FILES
    configuring-a-cloud-project.txt data data/app.so data/engine_assets data/icudtl.dat
    engine.dll file_selector.dll screen_retriever.dll tessivar.exe window_manager.dll)

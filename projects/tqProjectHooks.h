// Installs what the project layer gives the export pipeline: the relocation
// of moved files after a project is opened. Called once at start-up.
#pragma once

void InstallProjectHooks();

# Run by `cmake --install` after the program is in place, so that the prefix (--prefix) and
# DESTDIR are those of that install. Config.ini, log.txt and velmora.lock are the
# installation's own once made: they are made only where missing and never written over.
# The unit is the installer's, and is written anew each time.
set(folder "${CMAKE_INSTALL_PREFIX}")
set(into "$ENV{DESTDIR}${folder}")

# Makes `name` in the folder from `content`, with the permissions that follow, unless
# something stands there already (a link too: it is not followed).
function(make_once name content)
  if(EXISTS "${into}/${name}" OR IS_SYMLINK "${into}/${name}")
    message(STATUS "Kept: ${into}/${name}")
    return()
  endif()
  message(STATUS "Installing: ${into}/${name}")
  file(WRITE "${into}/${name}" "${content}")
  file(CHMOD "${into}/${name}" PERMISSIONS ${ARGN})
endfunction()

# Readable by the service's group (chgrp'd to it by the README's steps), by no one else.
file(READ "${VELMORA_SHIPPED_CONFIG}" config)
make_once(Config.ini "${config}" OWNER_READ OWNER_WRITE GROUP_READ)
# The service's user may not create files in a folder of root's: the log and the lock are
# made here, the log writable by the group.
make_once(log.txt "" OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE)
make_once(velmora.lock "" OWNER_READ OWNER_WRITE GROUP_READ)

# The unit names the folder as it will be on the host, DESTDIR aside.
message(STATUS "Installing: ${into}/velmora.service")
set(VELMORA_FOLDER "${folder}")
file(READ "${VELMORA_UNIT_TEMPLATE}" unit)
string(CONFIGURE "${unit}" unit @ONLY)
file(WRITE "${into}/velmora.service" "${unit}")
file(CHMOD "${into}/velmora.service" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

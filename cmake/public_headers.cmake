# The C++ headers `cmake --install` puts under the include prefix: orv/orvcore.hpp, which a
# host includes, and every header it includes in turn, since the service's declarations carry
# their members' types (its locks, its registry, the links). No other header of the core is
# installed. scripts/test.sh checks the list both ways against the installed tree: the C++
# example, which includes orv/orvcore.hpp alone, builds against it (nothing missing), and every
# installed header is reached from orv/orvcore.hpp (nothing more).
set(ORV_PUBLIC_HEADERS
    orv/base/enums.hpp
    orv/base/order_mutex.hpp
    orv/base/ret_type.hpp
    orv/base/stop.hpp
    orv/base/stoppable_mutex.hpp
    orv/base/tight_array.hpp
    orv/base/version.hpp
    orv/fork/after_fork.hpp
    orv/fork/fork_safe_mutex.hpp
    orv/fork/holding_thread.hpp
    orv/fork/on_first_use.hpp
    orv/lock_handover/held_locks.hpp
    orv/links/reply_framing.hpp
    orv/links/web_connection.hpp
    orv/log/log.hpp
    orv/orvcore.hpp
    orv/pysem/enum_type.hpp
    orv/pysem/errors.hpp
    orv/pysem/keeps_host_objects.hpp
    orv/pysem/pytext.hpp
    orv/pysem/shared_key.hpp
    orv/pysem/value.hpp
    orv/service/comm_port.hpp
    orv/service/command_table.hpp
    orv/service/command_text.hpp
    orv/service/core_service.hpp
    orv/service/device.hpp
    orv/service/device_link.hpp
    orv/service/device_registry.hpp
    orv/service/host_overrides.hpp
    orv/service/operation_lock.hpp
    orv/service/ordered_items.hpp
    orv/service/scan_table.hpp
    orv/service/web_comm_port.hpp
    orv/service/web_comm_service.hpp
    orv/text/same_text.hpp
)

function(orv_install_public_headers)
  foreach(header ${ORV_PUBLIC_HEADERS})
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/${header} DESTINATION include/${folder})
  endforeach()
endfunction()

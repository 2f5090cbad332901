# The HDF5 result NAME.h5: its writer and reader, Halvrun1's and kelvane-merge's HDF5 results, the
# files refused, and the documented h5py read (skipped without python3-h5py).
kelvane_add_test(hdf5_result_test SOURCES hdf5_result_test.cpp
                 LIBS kelvane_engine_run kelvane_run_result kelvane_hdf5_result kelvane_report
                      PkgConfig::KELVANE_HDF5)
add_dependencies(hdf5_result_test kelvane-merge)
